// geometry.h: polygon geometry of the engine — grid snapping, validity, areas (planar and
// Karney's geodesic polygon area on CGCS2000, via GeographicLib) and union (GEOS).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__) && !defined(QV_SCALAR)
#include <emmintrin.h>
#endif

#include "mapengine/mapengine.h"
#include "mapengine/options.h"

namespace mapengine::detail {

using Ring = std::vector<Point>;
using Rings = std::vector<Ring>;  // exterior ring first, then holes; each closed

// Whether two rings hold the same points, bit for bit.
inline bool Same_Bits(const Ring& x, const Ring& y) noexcept {
  static_assert(sizeof(Point) == 2 * sizeof(double));
  return x.size() == y.size() &&
         (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(Point)) == 0);
}

struct Envelope {
  double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  bool empty = true;

  // Inline: envelopes grow point by point in every ring walk.
  void Expand(Point p) noexcept {
    if (empty) {
      min_x = max_x = p.x;
      min_y = max_y = p.y;
      empty = false;
      return;
    }
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  // Closed boxes: envelopes that only touch intersect.
  [[nodiscard]] bool Intersects(const Envelope& other) const noexcept;
};

enum class RingValidity : std::uint8_t { Unknown, Valid, Invalid };

/// nearbyint(v) in the default rounding mode, inline: for |v| < 2^51, adding and taking away
/// 1.5 * 2^52 rounds |v| to an integer, halves to even; the sign is v's, so that -0.3 gives
/// -0 as nearbyint does.
[[nodiscard]] inline double Round_To_Integer(double v) noexcept {
  const double a = std::fabs(v);
  if (!(a < 0x1p51)) return std::nearbyint(v);
  constexpr double kShift = 0x1.8p52;
  return std::copysign((a + kShift) - kShift, v);
}

/// v on the grid of 1/scale: nearbyint(v * scale) / scale. GEOS's own precision setting
/// leaves some ordinates one ulp off the grid, so every stored ordinate goes through this.
/// Inline: every stored ordinate goes through it.
[[nodiscard]] inline double Snap(double v, std::int32_t scale) noexcept {
  const double s = static_cast<double>(scale);
  return Round_To_Integer(v * s) / s;
}

/// Snap of both ordinates of p, a pair at a time where the processor offers SSE2: the same
/// operations on both lanes, so the same bits; a point with an ordinate past the shortcut of
/// Round_To_Integer (or not a number) goes through Snap ordinate by ordinate.
[[nodiscard]] inline Point Snap_Point(Point p, std::int32_t scale) noexcept {
#if defined(__SSE2__) && !defined(QV_SCALAR)
  const __m128d s = _mm_set1_pd(static_cast<double>(scale));
  const __m128d v = _mm_mul_pd(_mm_set_pd(p.y, p.x), s);
  const __m128d sign = _mm_set1_pd(-0.0);
  const __m128d a = _mm_andnot_pd(sign, v);
  if (_mm_movemask_pd(_mm_cmplt_pd(a, _mm_set1_pd(0x1p51))) == 3) {
    const __m128d shift = _mm_set1_pd(0x1.8p52);
    // (a + shift) - shift is +0 or more: v's sign or-ed in is copysign.
    const __m128d rounded = _mm_or_pd(_mm_sub_pd(_mm_add_pd(a, shift), shift), _mm_and_pd(sign, v));
    const __m128d q = _mm_div_pd(rounded, s);
    return Point{_mm_cvtsd_f64(q), _mm_cvtsd_f64(_mm_unpackhi_pd(q, q))};
  }
#endif
  return Point{Snap(p.x, scale), Snap(p.y, scale)};
}
void Snap_Rings(Rings& rings, std::int32_t scale) noexcept;

[[nodiscard]] Envelope Envelope_Of(const Rings& rings) noexcept;

/// Whether a ring has at least three distinct points (the closing repetition is no new one).
[[nodiscard]] bool Has_Three_Distinct_Points(const Ring& ring) noexcept;

/// How many times the edges of `rings` cross one another properly (where floating point
/// certifies it), counted up to limit + 1: swept along x, the edges whose x ranges overlap
/// tested pairwise.
[[nodiscard]] std::size_t Crossings_Up_To(const Rings& rings, std::size_t limit);

/// How many times edges of two different polygons of `polygons` cross properly, counted up
/// to limit + 1, by the same sweep.
[[nodiscard]] std::size_t Crossings_Between_Up_To(const std::vector<const Rings*>& polygons,
                                                  std::size_t limit);

/// The number of points of all rings.
[[nodiscard]] std::size_t Point_Count(const Rings& rings) noexcept;

/// Whether the polygon `rings` is valid in GEOS's sense. Single rings are decided by exact-
/// sign orientation tests where they can certify the answer (every edge pair of a small
/// ring; a long ring star-shaped about its vertices' mean); anything else goes to GEOS.
[[nodiscard]] bool Is_Valid_Polygon(const Rings& rings);

/// The same question put to GEOS alone: the reference the fast paths must agree with.
[[nodiscard]] bool Geos_Is_Valid_Polygon(const Rings& rings);

/// How many pairs of the edges of `rings` have ranges that overlap on the axis where fewer
/// do: a bound, in every setting alike, on the work of GEOS's validity test (its monotone
/// chains, and every level of their halving, meet in at most as many pairs) and of the sweep
/// for crossings. Counted in O(e log e) for e edges; all pairs, e(e - 1)/2, uncounted where
/// those are at most `limit`.
[[nodiscard]] std::size_t Overlapping_Edge_Pairs(const Rings& rings, std::size_t limit);
/// The same over the edges of all `polygons` together.
[[nodiscard]] std::size_t Overlapping_Edge_Pairs(const std::vector<const Rings*>& polygons,
                                                 std::size_t limit);

/// The guards on the validity test and on the making valid: throw TooComplexError when the
/// polygon's overlapping pairs of edges (Overlapping_Edge_Pairs) are more than `most`.
void Guard_Validity_Test(const Rings& rings, std::size_t most);
void Guard_Making_Valid(const Rings& rings, std::size_t most);

/// How a polygon's validity is tested: with the fast paths or by GEOS alone, and the guards'
/// limits, which hold in both.
struct ValidityTest {
  bool fast_paths = true;
  std::size_t most_tested_pairs = Options::kMostTestedEdgePairs;
  std::size_t most_mended_pairs = Options::kMostMendedEdgePairs;
};

[[nodiscard]] inline ValidityTest Validity_Test_Of(const Options& options) noexcept {
  return {options.validity_fast_paths, options.most_tested_edge_pairs,
          options.most_mended_edge_pairs};
}

// Whether the polygon is valid, through its cache of the answer: by Is_Valid_Polygon with
// the fast paths, by GEOS alone without, after the guard either way. Inline: unions ask it
// of every input, most of which know the answer already.
inline bool Is_Valid(const Rings& rings, RingValidity& cache, ValidityTest test) {
  if (cache == RingValidity::Unknown) {
    std::size_t points = 0;  // more than the edges: the guard need not count below
    for (const Ring& ring : rings) points += ring.size();
    if (points > 1 && points - 1 > 2 * test.most_tested_pairs / points) {
      Guard_Validity_Test(rings, test.most_tested_pairs);
    }
    const bool valid = test.fast_paths ? Is_Valid_Polygon(rings) : Geos_Is_Valid_Polygon(rings);
    cache = valid ? RingValidity::Valid : RingValidity::Invalid;
  }
  return cache == RingValidity::Valid;
}

/// Area in square metres of a polygon (absolute): planar, or geodesic on CGCS2000 with
/// x = longitude and y = latitude in degrees. `validity` caches the validity check (made
/// with the fast paths of `options` or without); an invalid polygon is measured in its valid
/// form (GEOS make-valid). A polygon whose exterior ring has fewer than three distinct points
/// measures 0.
[[nodiscard]] double Polygon_Area_m2(const Rings& rings, CoordMode mode, RingValidity& validity,
                                     const Options& options);

/// One polygon handed to Union_Polygons.
struct UnionInput {
  const Rings* rings;
  const Envelope* envelope;
  RingValidity* validity;  // cache of the input's validity; updated when checked
  std::int32_t scale;      // grid the rings are snapped to
};

/// One polygon of a union's result, snapped to the target grid.
struct UnionOutput {
  Rings rings;
  RingValidity validity;
};

/// Unions already overlaid, keyed by the exact inputs of one overlay (the bit patterns of
/// every ring in order, and the grid): measuring one region repeats the same sequence of
/// unions, and an overlay is a function of its inputs alone. Bounded: emptied when full.
class UnionCache {
 public:
  using Key = std::vector<std::uint64_t>;
  [[nodiscard]] const std::vector<Rings>* Find(const Key& key) const;
  void Keep(Key key, std::vector<Rings> result);
  void Clear() noexcept;

 private:
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept;
  };
  std::unordered_map<Key, std::vector<Rings>, KeyHash> entries_;
  std::size_t words_ = 0;  // key words and result ordinates held
};

/// What the unions of one measuring have overlaid beyond the grid union's range, while a
/// MeasuringBudget is open: every cluster of a union that holds a polygon of the layer united
/// in (inputs from `first_new` on) and that the grid union cannot take by its size — more
/// than four polygons, one invalid, more than kGridUnionEdges edges or kGridUnionCrossings
/// crossings between its polygons — is charged its edges and crossings. That is the same in
/// every setting: the clusters that hold such a polygon, their edges and crossings, are
/// functions of the layers, and the charge is made before any cache or shortcut answers.
struct OverlayCharge {
  std::size_t first_new = 0;
  std::size_t* spent = nullptr;
  std::size_t most = 0;
};
inline constexpr std::size_t kGridUnionEdges = 4096;
inline constexpr std::size_t kGridUnionCrossings = 2048;
/// GEOS's overlay nodes all the edges of a cluster together, each of their pairs whose ranges
/// overlap (Overlapping_Edge_Pairs) costing about this fraction of an edge: where a cluster
/// beyond the grid union's range has more than kUncountedOverlayPairs pairs of edges, those
/// are counted and charged as one edge for every kOverlayPairsPerEdge.
inline constexpr std::size_t kOverlayPairsPerEdge = 64;
inline constexpr std::size_t kUncountedOverlayPairs = std::size_t{1} << 20;

/// The polygons of the union of `inputs`, on the grid of 1/scale. Only inputs whose
/// envelopes meet are overlaid; a valid input that meets no other passes through. With
/// own_overlay, two valid polygons are overlaid by Grid_Union (the same snap rounding as
/// GEOS's, exact), anything else, or anything Grid_Union declines, by GEOS.
/// Degenerate inputs (fewer than three distinct points) contribute nothing.
/// With a cache, overlays whose exact inputs it holds are answered from it. With the
/// containment shortcut of `options`, two valid single-ring polygons of which one lies well
/// inside the other (no vertex within two grid steps of an edge it does not end) are answered
/// as GEOS answers them, the outer ring clockwise from its second vertex, without an overlay;
/// without the shortcut GEOS overlays such a pair. Validity is checked with the fast paths of
/// `options` or without. Without a cache, the shortcut and own_overlay: GEOS alone. With a
/// charge, the union's clusters are charged to it first; past its budget TooComplexError.
[[nodiscard]] std::vector<UnionOutput> Union_Polygons(const std::vector<UnionInput>& inputs,
                                                      std::int32_t scale, const Options& options,
                                                      UnionCache* cache = nullptr,
                                                      bool own_overlay = true,
                                                      const OverlayCharge* charge = nullptr);

/// Union_Polygons for polygons held as rings alone, each on the grid of 1/scale (tests,
/// benchmarks, fuzzing): their envelopes are taken here and every one starts with
/// `validity` (Unknown: checked as the engine checks its blocks). `shortcuts` switches the
/// containment shortcut and its memory (without them a nested pair is overlaid as any other
/// pair); the validity fast paths are on.
[[nodiscard]] std::vector<UnionOutput> Union_Of_Rings(const std::vector<Rings>& polygons,
                                                      std::int32_t scale, RingValidity validity,
                                                      UnionCache* cache = nullptr,
                                                      bool shortcuts = true,
                                                      bool own_overlay = true);

}  // namespace mapengine::detail
