// gpkg_blob.cpp: geometry blobs in GeoPackage form.
#include "gpkg_blob.h"

#include <bit>
#include <cmath>
#include <string>

namespace mapengine::detail {
namespace {

// Turns a polygon's rings into a GeoPackage blob and reads blobs back, either as rings or only as
// bounds. Encoding appends fields in layout order to one buffer. Both decoding paths move a single
// cursor forward through the header and then the WKB, so each field must be consumed in order even
// when its value is unused. Reads past the end throw Error, which the polygon decoder lets through
// and the bounds reader turns into an empty optional.
constexpr unsigned char kFlagLittleEndian = 0x01;
constexpr unsigned char kFlagEnvelopeXy = 0x02;  // envelope indicator 1, in bits 1-3
constexpr unsigned char kFlagEmpty = 0x10;
constexpr unsigned char kFlagExtended = 0x20;
constexpr std::uint32_t kWkbPolygon = 3;

class Writer {
 public:
  explicit Writer(std::size_t capacity) { bytes_.reserve(capacity); }
  void Byte(unsigned char b) { bytes_.push_back(b); }
  // Shifting out the low byte first gives little-endian output whatever the machine's own byte
  // order.
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<unsigned char>(v >> (8 * i)));
  }
  void F64(double d) {
    const auto v = std::bit_cast<std::uint64_t>(d);
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<unsigned char>(v >> (8 * i)));
  }
  // Moves the buffer out, so this comes last.
  std::vector<unsigned char> Take() { return std::move(bytes_); }

 private:
  std::vector<unsigned char> bytes_;
};

class Reader {
 public:
  explicit Reader(std::span<const unsigned char> bytes) : bytes_(bytes) {}

  // Cannot wrap below zero, because at_ only advances after Need has checked the same number of
  // bytes.
  [[nodiscard]] std::size_t Left() const noexcept { return bytes_.size() - at_; }
  bool Has(std::size_t n) const noexcept { return Left() >= n; }
  unsigned char Byte() {
    Need(1);
    return bytes_[at_++];
  }
  std::uint32_t U32(bool little) {
    Need(4);
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      // The byte of significance i sits at offset i in little-endian and at 3 - i in big-endian:
      // for 00 00 00 03 big-endian, i = 0 picks the last byte and gives 3.
      const std::uint32_t b = bytes_[at_ + static_cast<std::size_t>(little ? i : 3 - i)];
      v |= b << (8 * i);
    }
    at_ += 4;
    return v;
  }
  double F64(bool little) {
    Need(8);
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
      // Widened to 64 bits before the shift, which reaches 56.
      const std::uint64_t b = bytes_[at_ + static_cast<std::size_t>(little ? i : 7 - i)];
      v |= b << (8 * i);
    }
    at_ += 8;
    return std::bit_cast<double>(v);
  }
  void Skip(std::size_t n) {
    Need(n);
    at_ += n;
  }

 private:
  void Need(std::size_t n) const {
    if (!Has(n)) throw Error("geometry blob is cut short");
  }
  std::span<const unsigned char> bytes_;
  std::size_t at_ = 0;
};

struct Header {
  bool empty = false;
  bool has_envelope = false;
  Envelope envelope;
};

// Reads the "GP" header up to the WKB.
Header Read_Header(Reader& in) {
  // The || reads left to right, so the second byte is consumed only after the first has matched.
  if (in.Byte() != 'G' || in.Byte() != 'P') throw Error("geometry blob lacks the GP magic");
  if (in.Byte() != 0) throw Error("geometry blob has an unknown version");
  const unsigned char flags = in.Byte();
  if ((flags & kFlagExtended) != 0) throw Error("geometry blob uses an extended geometry type");
  const bool little = (flags & kFlagLittleEndian) != 0;
  in.U32(little);  // srs id: the layer's, by the file's own rules
  Header header;
  header.empty = (flags & kFlagEmpty) != 0;
  // Flags 0x03 give 1 (xy envelope); 0x11 gives 0, as the empty bit lies above the mask.
  const int indicator = (flags >> 1) & 0x07;
  static constexpr std::size_t kEnvelopeDoubles[] = {0, 4, 6, 6, 8};
  if (indicator > 4) throw Error("geometry blob has an invalid envelope indicator");
  if (indicator > 0) {
    // The header stores both x bounds before both y bounds; declarators are initialized in turn,
    // so the reads follow that order.
    const double min_x = in.F64(little), max_x = in.F64(little);
    const double min_y = in.F64(little), max_y = in.F64(little);
    // Skips the z and m ranges so the cursor lands on the WKB: indicator 2 has 6 doubles, so 16
    // bytes go.
    in.Skip(8 * (kEnvelopeDoubles[indicator] - 4));
    // A NaN envelope counts as none, which sends the bounds reader on to the WKB.
    if (!std::isnan(min_x)) {
      header.has_envelope = true;
      header.envelope = {min_x, max_x, min_y, max_y, false};
    }
  }
  return header;
}

// Dimensions of an ISO WKB type code (1000s: Z, 2000s: M, 3000s: ZM); its base type.
std::uint32_t Base_Type(std::uint32_t code, std::size_t& ordinates) {
  // Code 3002 gives thousands 3, so four ordinates, and base type 2.
  const std::uint32_t thousands = code / 1000;
  if (thousands > 3) throw Error("geometry blob has an unknown WKB type " + std::to_string(code));
  static constexpr std::size_t kOrdinates[] = {2, 3, 3, 4};
  ordinates = kOrdinates[thousands];
  return code % 1000;
}

// Counts come from the blob: they must fit what is left of it.
std::uint32_t Count(Reader& in, bool little, std::size_t min_bytes_each) {
  const std::uint32_t n = in.U32(little);
  // Dividing avoids overflow in n * min_bytes_each. With 40 bytes left and 16 per point, a count
  // of 3 throws before the caller allocates or loops.
  if (min_bytes_each > 0 && n > in.Left() / min_bytes_each) {
    throw Error("geometry blob is cut short");
  }
  return n;
}

void Expand_By_Points(Reader& in, bool little, std::size_t ordinates, std::uint32_t n,
                      Envelope& e) {
  for (std::uint32_t i = 0; i < n; ++i) {
    const double x = in.F64(little), y = in.F64(little);
    in.Skip(8 * (ordinates - 2));
    // A point with a NaN ordinate, as an empty point is written, leaves the envelope alone.
    if (!std::isnan(x) && !std::isnan(y)) e.Expand({x, y});
  }
}

// Envelope of one WKB geometry of any type; depth guards against hostile nesting.
void Expand_By_Wkb(Reader& in, Envelope& e, int depth) {
  if (depth > 32) throw Error("geometry blob nests too deeply");
  // Each nested part carries its own byte order and type code, so both are read again at every
  // level.
  const unsigned char order = in.Byte();
  if (order > 1) throw Error("geometry blob has an invalid WKB byte order");
  const bool little = order == 1;
  std::size_t ordinates = 2;
  const std::uint32_t type = Base_Type(in.U32(little), ordinates);
  switch (type) {
    case 1:
      Expand_By_Points(in, little, ordinates, 1, e);
      return;
    case 2:
      Expand_By_Points(in, little, ordinates, Count(in, little, 8 * ordinates), e);
      return;
    case 3: {
      // A ring takes at least the 4 bytes of its point count.
      const std::uint32_t rings = Count(in, little, 4);
      for (std::uint32_t r = 0; r < rings; ++r) {
        Expand_By_Points(in, little, ordinates, Count(in, little, 8 * ordinates), e);
      }
      return;
    }
    case 4:
    case 5:
    case 6:
    case 7: {
      // A part takes at least 5 bytes: its byte order and its type code.
      const std::uint32_t parts = Count(in, little, 5);
      for (std::uint32_t p = 0; p < parts; ++p) Expand_By_Wkb(in, e, depth + 1);
      return;
    }
    default:
      throw Error("geometry blob has an unsupported WKB type " + std::to_string(type));
  }
}

}  // namespace

std::vector<unsigned char> Encode_Polygon_Blob(const Rings& rings, std::int32_t srs_id) {
  std::size_t points = 0;
  for (const Ring& ring : rings) points += ring.size();
  // Header 8, envelope 32, then 9 for byte order, type and ring count; one ring of 5 points makes
  // 133 bytes. The empty form needs less.
  Writer out(8 + 32 + 9 + 4 * rings.size() + 16 * points);
  out.Byte('G');
  out.Byte('P');
  out.Byte(0);
  const Envelope envelope = Envelope_Of(rings);
  const bool empty = envelope.empty;
  out.Byte(empty ? static_cast<unsigned char>(kFlagEmpty | kFlagLittleEndian)
                 : static_cast<unsigned char>(kFlagEnvelopeXy | kFlagLittleEndian));
  out.U32(static_cast<std::uint32_t>(srs_id));
  if (!empty) {
    out.F64(envelope.min_x);
    out.F64(envelope.max_x);
    out.F64(envelope.min_y);
    out.F64(envelope.max_y);
  }
  out.Byte(1);
  out.U32(kWkbPolygon);
  // An empty polygon still gets its WKB, with a ring count of zero, so the blob is 17 bytes.
  out.U32(empty ? 0 : static_cast<std::uint32_t>(rings.size()));
  if (!empty) {
    for (const Ring& ring : rings) {
      out.U32(static_cast<std::uint32_t>(ring.size()));
      for (const Point& p : ring) {
        out.F64(p.x);
        out.F64(p.y);
      }
    }
  }
  return out.Take();
}

Rings Decode_Polygon_Blob(std::span<const unsigned char> blob) {
  Reader in(blob);
  // The result is dropped, but the call checks the header and moves the cursor to the WKB.
  Read_Header(in);
  const unsigned char order = in.Byte();
  if (order > 1) throw Error("geometry blob has an invalid WKB byte order");
  const bool little = order == 1;
  const std::uint32_t type = in.U32(little);
  // Compares the whole code, so a polygon with Z (1003) is refused too.
  if (type != kWkbPolygon) {
    throw Error("geometry blob holds WKB type " + std::to_string(type) + ", not a 2D polygon");
  }
  Rings rings(Count(in, little, 4));
  for (Ring& ring : rings) {
    ring.resize(Count(in, little, 16));
    for (Point& p : ring) {
      p.x = in.F64(little);
      p.y = in.F64(little);
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
        throw Error("geometry blob holds a coordinate that is not a finite number");
      }
    }
  }
  // The geometry must end exactly where the blob does.
  if (in.Left() != 0) throw Error("geometry blob has bytes after its geometry");
  return rings;
}

std::optional<BlobBounds> Read_Blob_Bounds(std::span<const unsigned char> blob) {
  try {
    Reader in(blob);
    const Header header = Read_Header(in);
    BlobBounds bounds;
    if (header.empty) return bounds;
    // With an envelope in the header the WKB is not looked at, so its faults go unreported here.
    if (header.has_envelope) {
      bounds.envelope = header.envelope;
    } else {
      Expand_By_Wkb(in, bounds.envelope, 0);
    }
    // Taken from the envelope, so a geometry whose points are all NaN counts as empty even without
    // the header flag.
    bounds.empty = bounds.envelope.empty;
    return bounds;
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace mapengine::detail
