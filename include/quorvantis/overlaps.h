// quorvantis/overlaps.h: which regions of a registry share ground — every pair of the
// registry, or every new region against the registry — with the shared area on the CGCS2000
// ellipsoid and the share of each region it covers.
//
//   quorvantis::OverlapOptions options;
//   options.jobs = 8;
//   const quorvantis::OverlapResult result =
//       quorvantis::find_overlaps(registry_lines, nullptr, options);
//   for (const quorvantis::Overlap& o : result.overlaps) ...  // o.first < o.second
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "quorvantis/export.h"
#include "quorvantis/region.h"

namespace quorvantis {

/// How find_overlaps works.
struct OverlapOptions {
  /// Two regions overlap when their net regions share more than this, m² on the ellipsoid;
  /// regions that only touch share nothing.
  double min_m2 = 0.01;
  /// Worker threads; 0 takes one per processor.
  unsigned jobs = 1;
  /// Keep each shared area as polygons (longitude, latitude) in Overlap::shape.
  bool shapes = false;
  /// When set, called now and then on the calling thread with the regions done of the
  /// phase named ("reading", "comparing") and the regions in it.
  std::function<void(const char* phase, std::size_t done, std::size_t total)> progress;
};

/// One pair of regions that share ground.
struct Overlap {
  /// Without new regions: indexes into the registry, first < second. With them: `first`
  /// indexes the new regions, `second` the registry.
  std::size_t first = 0;
  std::size_t second = 0;
  double area_m2 = 0;             ///< the shared area on the ellipsoid
  double first_share = 0;         ///< area_m2 over the first region's own area on the ellipsoid
  double second_share = 0;        ///< likewise for the second
  std::vector<GeoPolygon> shape;  ///< the shared area, with OverlapOptions::shapes
};

/// A region that could not take part, and why.
struct OverlapFailure {
  bool new_region = false;  ///< among the new regions rather than the registry
  std::size_t index = 0;
  std::string reason;
};

struct OverlapResult {
  std::vector<Overlap> overlaps;         ///< ordered by first, then second
  std::vector<OverlapFailure> failures;  ///< ordered: the registry's, then the new ones
  std::size_t candidates = 0;            ///< pairs whose envelopes on the ellipsoid meet
};

/// The pairs of regions whose net regions (the closed included blocks less the closed
/// excluded ones, as describe_region draws them) share more than `options.min_m2`: every
/// pair of `registry` when `new_regions` is null, else every new region against every
/// region of the registry. Texts are coordinate strings, UTF-8; blank ones are no region
/// and are passed over. A text that cannot be read, or whose net region has no area, is a
/// failure and takes no part; the others are compared all the same.
///
/// Regions are compared as they lie on the ground, whatever zones they are written in: each
/// pair is intersected in the plane of its first region (the other's edges followed through
/// the change of zone in steps of at most 50 m), and every area is that of the plane figure
/// on the ellipsoid (each element of the Gauss–Krüger plane scaled by the inverse square of
/// the projection's scale). Candidates come from an index of the regions' envelopes in
/// longitude and latitude, so the work grows with the pairs that lie near each other.
QV_API OverlapResult find_overlaps(const std::vector<std::string>& registry,
                                   const std::vector<std::string>* new_regions,
                                   const OverlapOptions& options);

/// The area on the CGCS2000 ellipsoid, m², of polygons of a Gauss–Krüger plane (easting
/// with its 500 000 m, northing; scale 1 on the central meridian): each plane element
/// scaled by 1/k², k the projection's scale there. Exact to 1e-9 relative for figures of a
/// few kilometres within 150 km of the central meridian, 1e-8 within 300 km.
QV_API double ellipsoid_area_m2(const std::vector<PlanePolygon>& polygons);

}  // namespace quorvantis
