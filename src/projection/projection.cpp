// projection/projection.cpp: point conversions and coordinate normalization.
#include "projection/projection.h"

#include <limits>
#include <string_view>

#include "coortext/coor_string.h"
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
CoordPair Project_Forward(Projector& projector, CoordPair& point, float zone_width) {
  projector.SetCoordinateSystem(kCgcs2000);
  projector.SetupZone(kZoneNumberInFrontOfY, point.first, static_cast<double>(zone_width));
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

}  // namespace

ProjectorFactory Set_Projector_Factory(ProjectorFactory factory) {
  ProjectorFactory previous = std::move(t_projector_factory);
  t_projector_factory = std::move(factory);
  return previous;
}

CoordPair Geo_To_Plane(CoordPair& point, float zone_width) {
  if (!(point.first <= kGuardDeg && point.second <= kGuardDeg)) return {};
  if (t_projector_factory) {
    std::unique_ptr<ProjectorPort> projector = t_projector_factory();
    return Project_Forward(*projector, point, zone_width);
  }
  mapengine::GaussKrugerProjector projector;
  return Project_Forward(projector, point, zone_width);
}

CoordPair Plane_To_Geo(float zone_width, const CoordPair& point) {
  if (!(point.first >= kGuardM && point.second >= kGuardM)) return {};
  const double central_meridian = Central_Meridian(zone_width, point.second);
  if (t_projector_factory) {
    std::unique_ptr<ProjectorPort> projector = t_projector_factory();
    return Project_Inverse(*projector, central_meridian, zone_width, point);
  }
  mapengine::GaussKrugerProjector projector;
  return Project_Inverse(projector, central_meridian, zone_width, point);
}

namespace {

constexpr std::u16string_view kNotClosedMessage = u"坐标数据存在不闭合图形!";

// Reads fields in grammar order; the position follows the field reader's rules.
class FieldCursor {
 public:
  explicit FieldCursor(const std::u16string& text) : text_(text) {}
  std::u16string_view Next() {
    position_ = Next_Field(text_, position_, field_);
    return field_;
  }
  // Passes over `count` fields (count >= 1) that are not looked at, as as many Next() calls
  // would; at once when another field follows them in the text. The field is then stale
  // until the next Next(), which is all that reads it.
  void Skip(std::size_t count) {
    if (position_ >= 1 && static_cast<std::size_t>(position_) <= text_.size()) {
      const std::size_t comma =
          detail::Find_Nth_Comma(text_, static_cast<std::size_t>(position_ - 1), count);
      if (comma != std::u16string::npos && comma + 2 <= text_.size() &&
          comma + 2 <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        position_ = static_cast<std::int32_t>(comma + 2);
        return;
      }
    }
    for (std::size_t k = 0; k < count; ++k) Next();
  }
  void Restart() { position_ = 1; }
  // Past the end of the text: every later read gives the current field again.
  [[nodiscard]] bool Exhausted() const {
    return position_ < 1 || static_cast<std::size_t>(position_) > text_.size();
  }

 private:
  const std::u16string& text_;
  std::int32_t position_ = 1;
  std::u16string_view field_;  // a view into text_
};

std::int32_t Count_Of(std::u16string_view field, std::string_view what) {
  return Round_To_Int32(Text_To_Number(field), what);
}

// Zone number: the first two characters of the trimmed second coordinate.
std::int16_t Zone_Of(std::u16string_view second_coordinate) {
  const std::u16string_view trimmed = Trim_Blanks(second_coordinate);
  const auto digit = [&](std::size_t at) {
    return static_cast<unsigned>(trimmed[at] - u'0');
  };
  // Two digits, as every plane Y begins: their number, as the reader would give it.
  if (trimmed.size() >= 2 && digit(0) < 10U && digit(1) < 10U) {
    return static_cast<std::int16_t>(digit(0) * 10 + digit(1));
  }
  return Round_To_Int16(Text_To_Number(trimmed.substr(0, 2)), "zone number");
}

float Zone_Width_For(std::int16_t zone) {
  if (zone <= 23) return 6.0f;
  if (zone <= 47) return 3.0f;
  return 1.5f;
}

// Scans the points in order; answers the zone of the first point whose zone differs from
// `first_zone`, or first_zone when all agree.
std::int16_t First_Differing_Zone(FieldCursor& cursor, std::int16_t blocks, std::int16_t points,
                                  std::int16_t first_zone) {
  for (Counter16 p(2, "point counter"); p <= points; ++p) {
    cursor.Skip(2);
    const std::int16_t zone = Zone_Of(cursor.Next());
    if (zone != first_zone) return zone;
  }
  cursor.Skip(4);
  for (Counter16 b(2, "block counter"); b <= blocks; ++b) {
    const bool past_the_end = cursor.Exhausted();
    const std::int16_t m = Narrow_To_Int16(Count_Of(cursor.Next(), "point count"), "point count");
    for (Counter16 p(1, "point counter"); p <= m; ++p) {
      cursor.Skip(2);
      const std::int16_t zone = Zone_Of(cursor.Next());
      if (zone != first_zone) return zone;
    }
    cursor.Skip(4);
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
  FieldCursor cursor(text);
  std::u16string out;
  out.reserve(text.size() + text.size() / 4);
  const std::u16string_view block_field = cursor.Next();
  Append_Field(out, block_field);
  const std::int16_t blocks =
      Narrow_To_Int16(Count_Of(block_field, "block count"), "block count");
  for (Counter16 b(1, "block counter"); b <= blocks; ++b) {
    const bool past_the_end = cursor.Exhausted();
    const std::size_t block_start = out.size();
    const std::u16string_view count_field = cursor.Next();
    Append_Field(out, count_field);
    const std::int16_t points =
        Narrow_To_Int16(Count_Of(count_field, "point count"), "point count");
    for (Counter16 p(1, "point counter"); p <= points; ++p) {
      Append_Field(out, cursor.Next());
      CoordPair plane;
      plane.first = Text_To_Number(cursor.Next());
      plane.second = Text_To_Number(cursor.Next());
      CoordPair geo = Plane_To_Geo(zone_width, plane);
      geo.first += static_cast<double>(shift);
      const CoordPair moved = Geo_To_Plane(geo, zone_width);
      Append_Ascii(out, Format_Picture(moved.first, "0.00"));
      Append_Ascii(out, Format_Picture(moved.second, "0.00"));
    }
    for (int t = 0; t < 4; ++t) Append_Field(out, cursor.Next());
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
  std::int16_t& geo_input_flag = Module_State().GeoInputFlag;
  geo_input_flag = 0;

  FieldCursor cursor(coor_str);
  cursor.Next();  // block count, not needed to classify
  if (Count_Of(cursor.Next(), "point count") < 3) {
    Show_Message(std::u16string(kNotClosedMessage));
    return u"";
  }
  cursor.Next();  // point number
  if (Text_To_Number(cursor.Next()) < 360) {
    geo_input_flag = 1;
    return u"1";
  }

  cursor.Restart();
  const std::int16_t blocks =
      Narrow_To_Int16(Count_Of(cursor.Next(), "block count"), "block count");
  const std::int16_t points =
      Narrow_To_Int16(Count_Of(cursor.Next(), "point count"), "point count");
  cursor.Next();
  cursor.Next();
  const std::int16_t first_zone = Zone_Of(cursor.Next());
  const float zone_width = Zone_Width_For(first_zone);
  const std::int16_t other_zone = First_Differing_Zone(cursor, blocks, points, first_zone);
  if (other_zone == first_zone) return u"1";
  const float shift = other_zone > first_zone ? 0.25f : -0.25f;
  return Rebuild(coor_str, zone_width, shift);
}

}  // namespace quorvantis
