// projection/projection.cpp: point conversions and coordinate normalization.
#include "projection/projection.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "coortext/coor_string.h"
#include "coortext/field_reader.h"
#include "coortext/text_rules.h"
#include "mapengine/mapengine.h"
#include "platform/platform.h"
#include "quorvantis/error.h"
#include "workspace/module_state.h"

namespace quorvantis {
namespace {

constexpr std::int32_t kCgcs2000 = 107;
constexpr std::int32_t kZoneNumberInFrontOfY = 4000;
constexpr double kGuardDeg = 1000;  // geographic values above this are not angles
constexpr double kGuardM = 1000;    // plane values below this are not coordinates

thread_local ProjectorFactory t_projector_factory;

// The engine's projector behind the port, for tests that swap in their own factory.
class EngineProjector final : public ProjectorPort {
 public:
  void SetCoordinateSystem(std::int32_t code) override { p_.SetCoordinateSystem(code); }
  void SetupZone(std::int32_t numbering, double longitude, double width) override {
    p_.SetupZone(numbering, longitude, width);
  }
  void SetLongitude(double v) override { p_.SetLongitude(v); }
  void SetLatitude(double v) override { p_.SetLatitude(v); }
  void SetX(double v) override { p_.SetX(v); }
  void SetY(double v) override { p_.SetY(v); }
  double Longitude() override { return p_.Longitude(); }
  double Latitude() override { return p_.Latitude(); }
  double X() override { return p_.X(); }
  double Y() override { return p_.Y(); }
  void Forward() override { p_.Forward(); }
  void Inverse() override { p_.Inverse(); }

 private:
  mapengine::GaussKrugerProjector p_;
};

template <class Projector>
CoordPair Project_Forward(Projector& projector, CoordPair& point, float zone_width,
                          double zone_longitude) {
  projector.SetCoordinateSystem(kCgcs2000);
  projector.SetupZone(kZoneNumberInFrontOfY, zone_longitude, static_cast<double>(zone_width));
  projector.SetLongitude(point.first);
  projector.SetLatitude(point.second);
  projector.Forward();
  CoordPair result;
  result.first = projector.X();
  result.second = projector.Y();
  return result;
}

template <class Projector>
CoordPair Project_Inverse(Projector& projector, double central_meridian, float zone_width,
                          const CoordPair& point) {
  projector.SetCoordinateSystem(kCgcs2000);
  projector.SetupZone(kZoneNumberInFrontOfY, central_meridian, static_cast<double>(zone_width));
  projector.SetX(point.first);
  projector.SetY(point.second);
  projector.Inverse();
  CoordPair result;
  result.first = projector.Longitude();
  result.second = projector.Latitude();
  return result;
}

std::int16_t Zone_From_Leading_Digits(std::string_view text, std::size_t digits) {
  std::u16string lead;
  for (std::size_t i = 0; i < digits && i < text.size(); ++i) lead.push_back(char16_t(text[i]));
  return Round_To_Int16(Text_To_Number(lead), "zone number");
}

// The zone number in the first two characters of Y's plain decimal text; for Y of two or
// more digits before the point they are read without writing the text.
std::int16_t Zone_From_Y(double y) {
  if (std::int64_t lead = 0; Plain_Decimal_Leading_Digits(y, 2, lead)) {
    return static_cast<std::int16_t>(lead);
  }
  return Zone_From_Leading_Digits(Plain_Decimal_Text(y), 2);
}

// Central meridian in degrees of the zone that Y names, by the zone width.
double Central_Meridian(float zone_width, double y) {
  if (zone_width == 6.0f) {
    const std::int16_t zone = Zone_From_Y(y);
    return Add_Int16(Mul_Int16(zone, 6, "central meridian"), -3, "central meridian");
  }
  if (zone_width == 3.0f) {
    const std::int16_t zone = Zone_From_Y(y);
    return Mul_Int16(zone, 3, "central meridian");
  }
  if (zone_width == 1.5f) {
    const std::int16_t zone = Zone_From_Leading_Digits(Format_Picture(y, "000000000.00"), 3);
    return zone * 1.5;
  }
  return 0;
}

// Whether Geo_To_Plane projects `point` rather than answering (0, 0).
bool Is_Projected(const CoordPair& geo) {
  return geo.first <= kGuardDeg && geo.second <= kGuardDeg;
}

// Whether Plane_To_Geo converts `point` rather than answering (0, 0).
bool Is_Converted(const CoordPair& plane) {
  return plane.first >= kGuardM && plane.second >= kGuardM;
}

// Geo_To_Plane into the zone that `zone_longitude` selects rather than the point's own; the
// same projection when both longitudes select the same zone.
CoordPair Geo_To_Plane_In_Zone_Of(CoordPair& point, float zone_width, double zone_longitude) {
  if (!Is_Projected(point)) return {};
  if (t_projector_factory) {
    std::unique_ptr<ProjectorPort> projector = t_projector_factory();
    return Project_Forward(*projector, point, zone_width, zone_longitude);
  }
  mapengine::GaussKrugerProjector projector;
  return Project_Forward(projector, point, zone_width, zone_longitude);
}

}  // namespace

ProjectorFactory Set_Projector_Factory(ProjectorFactory factory) {
  ProjectorFactory previous = std::move(t_projector_factory);
  t_projector_factory = std::move(factory);
  return previous;
}

CoordPair Geo_To_Plane(CoordPair& point, float zone_width) {
  return Geo_To_Plane_In_Zone_Of(point, zone_width, point.first);
}

CoordPair Plane_To_Geo(float zone_width, const CoordPair& point) {
  if (!Is_Converted(point)) return {};
  const double central_meridian = Central_Meridian(zone_width, point.second);
  if (t_projector_factory) {
    std::unique_ptr<ProjectorPort> projector = t_projector_factory();
    return Project_Inverse(*projector, central_meridian, zone_width, point);
  }
  mapengine::GaussKrugerProjector projector;
  return Project_Inverse(projector, central_meridian, zone_width, point);
}

namespace {

// Counts as normalization reads them: rounded into 32 bits, narrowed where a loop needs 16.
std::int16_t Count_Narrowed(std::u16string_view field, std::string_view what) {
  return Narrow_To_Int16(Count_32(field, what), what);
}

// Keeps the points the zone scan reads (see PlanePointsRead), block by block; a block that
// does not qualify leaves nothing.
class PointKeeper {
 public:
  explicit PointKeeper(PlanePointsRead* read) noexcept : read_(read) {
    if (read_ == nullptr) return;
    // The buffers stay with their thread; grown past what a usual string needs, they are
    // let go when the next string is read.
    constexpr std::size_t kMostKept = 4096;
    if (read_->points.capacity() > kMostKept)
      std::vector<PlanePointsRead::Point>().swap(read_->points);
    if (read_->blocks.capacity() > kMostKept)
      std::vector<PlanePointsRead::Block>().swap(read_->blocks);
    read_->blocks.clear();
    read_->points.clear();
  }

  [[nodiscard]] bool On() const noexcept { return read_ != nullptr; }

  // A block whose point count field begins at `start` and reads `points`.
  void Begin_Block(std::size_t start, std::int16_t points) {
    open_ = read_ != nullptr && points >= 1 && points < std::numeric_limits<std::int16_t>::max();
    if (!open_) return;
    block_.start = start;
    block_.points = points;
    block_.first_point = read_->points.size();
  }

  // The first point's fields, read when a second point shares its zone or the block ends
  // (a string whose second point lies in another zone is rebuilt, and its points not kept).
  void First_Point(std::u16string_view x_field, std::u16string_view y_field) {
    first_x_ = x_field;
    first_y_ = y_field;
    first_pending_ = open_;
  }

  // A point's X and Y fields, as read.
  [[gnu::always_inline]] void Point(std::u16string_view x_field, std::u16string_view y_field) {
    Keep(x_field, y_field);
  }

  // The second point of the first block, after the first.
  void Second_Point(std::u16string_view x_field, std::u16string_view y_field) {
    if (!open_) return;
    Take_First();
    Keep(x_field, y_field);
  }

  // After the block's last Y: kept when that Y's comma is in the text.
  void End_Points(const FieldReader& cursor) {
    if (!open_) return;
    if (first_pending_) Take_First();
    if (!open_) return;
    if (cursor.Exhausted()) {
      Drop();
      return;
    }
    block_.last_comma = cursor.offset() - 1;
    block_.y_length = cursor.field().size();
    read_->blocks.push_back(block_);
    open_ = false;
  }

  // The scan found one zone: the points stand for `text`.
  void Done(const std::u16string& text) {
    if (read_ == nullptr) return;
    read_->text = text.data();
    read_->text_size = text.size();
  }

 private:
  void Take_First() {
    first_pending_ = false;
    Keep(first_x_, first_y_);
  }

  [[gnu::always_inline]] void Keep(std::u16string_view x_field, std::u16string_view y_field) {
    if (!open_) return;
    PlanePointsRead::Point point{};
    if (Plain_Coordinate_If(x_field, point.x) && Easting_Of_Y_If(y_field, point.easting)) {
      read_->points.push_back(point);
    } else {
      Drop();
    }
  }

  void Drop() {
    read_->points.resize(block_.first_point);
    open_ = false;
  }

  PlanePointsRead* const read_;
  PlanePointsRead::Block block_;
  bool open_ = false;
  std::u16string_view first_x_;
  std::u16string_view first_y_;
  bool first_pending_ = false;
};

// The scan without keeping points: it passes over X unread.
struct NoKeeper {
  static constexpr bool On() noexcept { return false; }
  static void Begin_Block(std::size_t /*start*/, std::int16_t /*points*/) noexcept {}
  static void Point(std::u16string_view /*x*/, std::u16string_view /*y*/) noexcept {}
  static void Second_Point(std::u16string_view /*x*/, std::u16string_view /*y*/) noexcept {}
  static void End_Points(const FieldReader& /*cursor*/) noexcept {}
};

// A point's fields up to its Y, which is answered; X too when the keeper wants it.
template <class Keeper>
[[gnu::always_inline]] inline std::u16string_view Next_Point(FieldReader& cursor,
                                                             std::u16string_view& x,
                                                             const Keeper& keeper) {
  std::u16string_view fields[kFieldsPerPoint];
  cursor.Next_Three(fields);
  if (keeper.On()) x = fields[1];
  return fields[2];
}

// Scans the points in order; answers the zone of the first point whose zone differs from
// `first_zone`, or first_zone when all agree. The first point has been read.
template <class Keeper>
std::int16_t First_Differing_Zone(FieldReader& cursor, std::int16_t blocks, std::int16_t points,
                                  std::int16_t first_zone, Keeper& keeper) {
  std::u16string_view x;
  Counter16 point(2, "point counter");
  if (point <= points) {
    const std::u16string_view y = Next_Point(cursor, x, keeper);
    const std::int16_t zone = Zone_Of_Y(y);
    if (zone != first_zone) return zone;
    keeper.Second_Point(x, y);
    ++point;
  }
  for (; point <= points; ++point) {
    const std::u16string_view y = Next_Point(cursor, x, keeper);
    const std::int16_t zone = Zone_Of_Y(y);
    if (zone != first_zone) return zone;
    keeper.Point(x, y);
  }
  keeper.End_Points(cursor);
  cursor.Skip(kTrailerFields);
  for (Counter16 b(2, "block counter"); b <= blocks; ++b) {
    const bool past_the_end = cursor.Exhausted();
    const std::size_t start = cursor.offset();
    const std::int16_t m = Count_Narrowed(cursor.Next(), "point count");
    if (!past_the_end) keeper.Begin_Block(start, m);
    for (Counter16 p(1, "point counter"); p <= m; ++p) {
      const std::u16string_view y = Next_Point(cursor, x, keeper);
      const std::int16_t zone = Zone_Of_Y(y);
      if (zone != first_zone) return zone;
      keeper.Point(x, y);
    }
    keeper.End_Points(cursor);
    cursor.Skip(kTrailerFields);
    // A block read wholly past the end reads as every later one: go straight to the last
    // (the counter still overflows after it, as the full walk's would).
    if (past_the_end) b = Counter16(blocks, "block counter");
  }
  return first_zone;
}

void Append_Field(std::u16string& out, std::u16string_view field) {
  out.append(field);
  out.push_back(u',');
}

void Append_Ascii(std::u16string& out, std::string_view text) {
  for (char c : text) out.push_back(static_cast<char16_t>(c));
  out.push_back(u',');
}

std::u16string Rebuild(const std::u16string& text, float zone_width, float shift) {
  FieldReader cursor(text);
  std::u16string out;
  out.reserve(text.size() + text.size() / 4);
  const std::u16string_view block_field = cursor.Next();
  Append_Field(out, block_field);
  const std::int16_t blocks = Count_Narrowed(block_field, "block count");
  for (Counter16 b(1, "block counter"); b <= blocks; ++b) {
    const bool past_the_end = cursor.Exhausted();
    const std::size_t block_start = out.size();
    const std::u16string_view count_field = cursor.Next();
    Append_Field(out, count_field);
    const std::int16_t points = Count_Narrowed(count_field, "point count");
    // The block's zone: the one its first point falls in after the shift. Every point of
    // the block goes into it, so that a block the shift moves onto a zone boundary is not
    // torn between two zones, while a block wholly inside one zone is projected exactly as
    // point by point. Points that are not converted both ways (answered as (0, 0)) select
    // nothing; a longitude that selects no zone keeps its own, and the projector's error.
    std::optional<double> block_zone_longitude;
    for (Counter16 p(1, "point counter"); p <= points; ++p) {
      Append_Field(out, cursor.Next());
      CoordPair plane;
      plane.first = Text_To_Number(cursor.Next());
      plane.second = Text_To_Number(cursor.Next());
      CoordPair geo = Plane_To_Geo(zone_width, plane);
      geo.first += static_cast<double>(shift);
      if (!block_zone_longitude && Is_Converted(plane) && Is_Projected(geo) &&
          std::isfinite(geo.first)) {
        block_zone_longitude = geo.first;
      }
      const double zone_longitude =
          std::isfinite(geo.first) ? block_zone_longitude.value_or(geo.first) : geo.first;
      const CoordPair moved = Geo_To_Plane_In_Zone_Of(geo, zone_width, zone_longitude);
      Append_Ascii(out, Format_Picture(moved.first, "0.00"));
      Append_Ascii(out, Format_Picture(moved.second, "0.00"));
    }
    for (std::size_t t = 0; t < kTrailerFields; ++t) Append_Field(out, cursor.Next());
    if (past_the_end && b < blocks) {
      // Every later block reads the same field throughout, so it is written the same.
      const std::u16string block = out.substr(block_start);
      const auto copies = static_cast<std::uint64_t>(blocks - b);
      Check_Written_Length(out.size() + copies * block.size(), "re-projected coordinate string");
      for (std::uint64_t c = 0; c < copies; ++c) out += block;
      b = Counter16(blocks, "block counter");
    }
  }
  return out;
}

}  // namespace

std::u16string Normalize_Coor_Str(const std::u16string& coor_str) {
  return Normalize_Coor_Str(coor_str, nullptr);
}

std::u16string Normalize_Coor_Str(const std::u16string& coor_str, PlanePointsRead* read) {
  if (read != nullptr) read->text = nullptr;  // nothing read, unless the scan below keeps it
  std::int16_t& geo_input_flag = Module_State().GeoInputFlag;
  geo_input_flag = 0;

  FieldReader cursor(coor_str);
  cursor.Next();  // block count, not needed to classify
  if (Count_32(cursor.Next(), "point count") < kFewestPointsOfAFigure) {
    Show_Message(std::u16string(kNotClosedMessage));
    return u"";
  }
  cursor.Next();  // point number
  if (Is_Geographic_Form(cursor.Next())) {
    geo_input_flag = 1;
    return u"1";
  }

  cursor.Restart();
  const std::int16_t blocks = Count_Narrowed(cursor.Next(), "block count");
  const std::size_t first_block = cursor.offset();
  const std::int16_t points = Count_Narrowed(cursor.Next(), "point count");
  PointKeeper keeper(read);
  keeper.Begin_Block(first_block, points);
  cursor.Next();
  const std::u16string_view first_x = cursor.Next();
  const std::u16string_view first_y = cursor.Next();
  const std::int16_t first_zone = Zone_Of_Y(first_y);
  keeper.First_Point(first_x, first_y);
  Module_State().PlaneZone = first_zone;
  const auto zone_width = static_cast<float>(Zone_Width_Of(first_zone));
  NoKeeper no_keeper;
  const std::int16_t other_zone =
      keeper.On() ? First_Differing_Zone(cursor, blocks, points, first_zone, keeper)
                  : First_Differing_Zone(cursor, blocks, points, first_zone, no_keeper);
  if (other_zone == first_zone) {
    keeper.Done(coor_str);
    return u"1";
  }
  const float shift = other_zone > first_zone ? 0.25f : -0.25f;
  std::u16string rebuilt = Rebuild(coor_str, zone_width, shift);
  FieldReader measured(rebuilt);
  for (int field = 0; field < 4; ++field) measured.Next();  // to the first point's Y
  Module_State().PlaneZone = Zone_Of_Y(measured.Next());
  return rebuilt;
}

}  // namespace quorvantis
