// evaluation/value_checks.cpp: values no region can have.
#include "evaluation/value_checks.h"

#include <cmath>
#include <cstdio>

#include "coortext/field_reader.h"
#include "quorvantis/error.h"

namespace quorvantis {
namespace {

// Walks a region's blocks and collects the values that fail a range test, each with its block,
// point and field number, instead of stopping at the first. The Collector keeps the current block
// and the field its count stands in, so Begin_Block has to run before anything is added for that
// block. Throw_Value_Problems turns a collected list into a single error.
constexpr double kLongitudeLimitDeg = 180;
constexpr double kLatitudeLimitDeg = 90;

// snprintf keeps the text within the buffer: a value near 1e300 is cut to its first 63 characters.
std::string Fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// Within [-limit, limit]; false for a value that is not a number.
bool Within(double value, double limit) { return std::fabs(value) <= limit; }

// Writes into a vector it only refers to, so the caller's list must outlive it.
class Collector {
 public:
  explicit Collector(std::vector<ValueProblem>& out) : out_(out) {}

  // The first field of block `block` (its point count), as counted from the string's start.
  void Begin_Block(int block, long long count_field) {
    block_ = block;
    count_field_ = count_field;
  }
  [[nodiscard]] long long Field_Of(int point, int coordinate) const {
    // A point takes three fields after the count: its number, then two coordinates. With the count
    // in field 2, point 1 has its coordinates in fields 4 and 5, point 2 in fields 7 and 8.
    return count_field_ + 3LL * (point - 1) + 1 + coordinate;
  }
  void Add(ValueProblemKind kind, int point, int coordinate, const std::string& what) {
    ValueProblem& p = out_.emplace_back();
    p.kind = kind;
    p.block = block_;
    p.point = point;
    p.field = Field_Of(point, coordinate);
    p.message = "block " + std::to_string(block_) + ", point " + std::to_string(point) +
                " (field " + std::to_string(p.field) + "): " + what;
  }

 private:
  std::vector<ValueProblem>& out_;
  int block_ = 0;
  long long count_field_ = 0;
};

constexpr int kFirstCoordinate = 1;   // X northing, or longitude
constexpr int kSecondCoordinate = 2;  // Y with its zone number, or latitude

// A plane BlockPoint holds the easting in x and the northing in y, while the text writes the
// northing first; y is therefore reported as the first coordinate. The tests are independent, so
// one point can give three problems.
void Check_Plane_Point(Collector& found, const BlockPoint& point, int number, double width_deg) {
  if (!Within(point.y, kPoleNorthingM)) {
    found.Add(ValueProblemKind::NorthingBeyondPole, number, kFirstCoordinate,
              "northing X " + Fixed(point.y, 2) + " m lies beyond the pole (" +
                  Fixed(kPoleNorthingM, 2) + " m from the equator)");
  }
  const GaussKrugerZone zone = Zone_In_Width(point.zone, width_deg);
  // The whole width, not half of it, is allowed on either side of the central meridian. For 3°
  // that is 333958.47 m, so eastings from 166041.53 to 833958.47 pass.
  const double zone_width_m = width_deg * kEquatorDegreeM;
  if (!Within(point.x - kCentralEastingM, zone_width_m)) {
    found.Add(ValueProblemKind::EastingOutsideZone, number, kSecondCoordinate,
              "easting " + Fixed(point.x, 2) + " m of zone " + std::to_string(point.zone) +
                  " lies " + Fixed(std::fabs(point.x - kCentralEastingM), 2) +
                  " m from the central meridian, more than the zone's width of " +
                  Fixed(width_deg, 1) + "° (" + Fixed(zone_width_m, 2) + " m at the equator)");
  }
  if (!Within(zone.central_meridian_deg, kLongitudeLimitDeg)) {
    found.Add(ValueProblemKind::ZoneBeyond180, number, kSecondCoordinate,
              "zone " + std::to_string(point.zone) + " of width " + Fixed(width_deg, 1) +
                  "° has its central meridian at " + Fixed(zone.central_meridian_deg, 1) +
                  "°, beyond 180°");
  }
}

void Check_Geographic_Point(Collector& found, const BlockPoint& point, int number) {
  if (!Within(point.x, kLongitudeLimitDeg)) {
    found.Add(ValueProblemKind::LongitudeOutOfRange, number, kFirstCoordinate,
              "longitude " + Fixed(point.x, 6) + "° lies outside -180°..180°");
  }
  if (!Within(point.y, kLatitudeLimitDeg)) {
    found.Add(ValueProblemKind::LatitudeOutOfRange, number, kSecondCoordinate,
              "latitude " + Fixed(point.y, 6) + "° lies outside -90°..90°");
  }
}

// The first edge of a closed geographic block whose corners, both within range, lie more
// than 180° of longitude apart.
void Check_Geographic_Edges(Collector& found, const RegionBlock& block) {
  if (!block.closed()) return;
  const std::size_t n = block.points.size();
  for (std::size_t i = 0; i < n; ++i) {
    const double from = block.points[i].x;
    // The modulo joins the last point back to the first, so the closing edge is tested as well.
    const double to = block.points[(i + 1) % n].x;
    // A corner out of range has already been reported by Check_Geographic_Point, and its edge
    // would only repeat that.
    if (!Within(from, kLongitudeLimitDeg) || !Within(to, kLongitudeLimitDeg)) continue;
    // An edge from 179° to -179° differs by 358 and is reported; a difference of exactly 180 is
    // not.
    if (std::fabs(to - from) > kLongitudeLimitDeg) {
      const int next = static_cast<int>((i + 1) % n) + 1;
      found.Add(ValueProblemKind::BlockAcross180, static_cast<int>(i) + 1, kFirstCoordinate,
                "the block lies across ±180°: its edge to point " + std::to_string(next) +
                    " spans " + Fixed(std::fabs(to - from), 6) + "° of longitude");
      // One report names the block; further long edges of the same ring would add nothing.
      return;
    }
  }
}

}  // namespace

std::vector<ValueProblem> Region_Value_Problems(const RegionBlocks& region) {
  std::vector<ValueProblem> problems;
  Collector found(problems);
  // The first point found fixes the width for every block, even where later points name zones of
  // another width. It stays 0 only when no block has points, and then no point test reads it.
  double width_deg = 0;
  for (const RegionBlock& block : region.blocks) {
    if (!block.points.empty()) {
      width_deg = Zone_Width_Of(block.points.front().zone);
      break;
    }
  }
  // Moved on by each block's length: a first block of 4 points takes 1 + 12 + 4 = 17 fields, so
  // the second count is field 19.
  long long count_field = 2;  // field 1 is the block count
  int number = 0;
  for (const RegionBlock& block : region.blocks) {
    found.Begin_Block(++number, count_field);
    for (std::size_t i = 0; i < block.points.size(); ++i) {
      const int point = static_cast<int>(i) + 1;
      if (region.geographic) {
        Check_Geographic_Point(found, block.points[i], point);
      } else {
        Check_Plane_Point(found, block.points[i], point, width_deg);
      }
    }
    if (region.geographic) Check_Geographic_Edges(found, block);
    // A block read whole spans its count, its points and the trailer; only the last block
    // read can be cut short by the end of the text, and nothing follows it.
    count_field += 1 + static_cast<long long>(kFieldsPerPoint * block.points.size()) +
                   static_cast<long long>(kTrailerFields);
  }
  return problems;
}

std::vector<ValueProblem> Region_Value_Problems(const std::u16string& text) {
  return Region_Value_Problems(Read_Region_Blocks(text));
}

// The list must not be empty, since its first entry is read at once. Two problems end in "1 more
// value", three in "2 more values".
void Throw_Value_Problems(const std::vector<ValueProblem>& problems) {
  std::string message = problems.front().message;
  if (problems.size() > 1) {
    message += " (and " + std::to_string(problems.size() - 1) + " more value" +
               (problems.size() > 2 ? "s" : "") + " no region can have)";
  }
  throw Error(ErrorKind::InvalidArgument, message);
}

}  // namespace quorvantis
