// gpkg_blob.h: geometry blobs in GeoPackage form — the "GP" header (version 0, srs id,
// envelope) followed by ISO WKB.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geometry.h"

namespace mapengine::detail {

/// A polygon as a blob: little-endian header with flags 0x03 (xy envelope), 2D ISO WKB.
/// No rings: the empty polygon, flags 0x11 and no envelope.
[[nodiscard]] std::vector<unsigned char> Encode_Polygon_Blob(const Rings& rings,
                                                             std::int32_t srs_id);

/// The rings of a blob holding a 2D polygon (either byte order). Throws Error saying what is
/// wrong when the blob is anything else or is cut short.
[[nodiscard]] Rings Decode_Polygon_Blob(std::span<const unsigned char> blob);

/// What the spatial-index triggers of other tools ask of a blob of any geometry type: empty
/// or not, and its xy envelope (from the header when it has one, else from the WKB).
/// Nothing when the blob is not a geometry in GeoPackage form.
struct BlobBounds {
  bool empty = true;
  Envelope envelope;
};
[[nodiscard]] std::optional<BlobBounds> Read_Blob_Bounds(std::span<const unsigned char> blob);

}  // namespace mapengine::detail
