// grid_union.cpp: union of valid polygons by snap rounding on the integer grid.
//
// Coordinates become integers (grid steps from the lower-left corner of all inputs), so
// every predicate below is exact: products of differences fit 128 bits with room to spare.
#include "grid_union.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <span>

namespace mapengine::detail {

#ifdef __SIZEOF_INT128__
// A quotient well inside 2^52 is estimated in doubles (off by a unit at most) and corrected
// by its exact remainder: a 128-bit division is a slow library routine.
Int128 Floor_Div(Int128 n, Int128 d) noexcept {
  using i128 = Int128;
  using i64 = std::int64_t;
  const double estimate = std::floor(static_cast<double>(n) / static_cast<double>(d));
  if (std::fabs(estimate) < 0x1p52) {
    i128 q = static_cast<i64>(estimate);
    i128 r = n - q * d;
    while (r < 0) {
      --q;
      r += d;
    }
    while (r >= d) {
      ++q;
      r -= d;
    }
    return q;
  }
  i128 q = n / d;
  if (n % d != 0 && n < 0) --q;
  return q;
}

namespace {

using i64 = std::int64_t;
__extension__ typedef __int128 i128;

struct P {
  i64 x, y;
};

bool operator==(P a, P b) noexcept { return a.x == b.x && a.y == b.y; }
bool Less(P a, P b) noexcept { return a.x < b.x || (a.x == b.x && a.y < b.y); }

i128 Cross(P o, P a, P b) noexcept {
  return static_cast<i128>(a.x - o.x) * (b.y - o.y) - static_cast<i128>(a.y - o.y) * (b.x - o.x);
}
i128 Cross(P u, P v) noexcept {
  return static_cast<i128>(u.x) * v.y - static_cast<i128>(u.y) * v.x;
}
i128 Dot(P u, P v) noexcept { return static_cast<i128>(u.x) * v.x + static_cast<i128>(u.y) * v.y; }
int Sign(i128 v) noexcept { return (v > 0) - (v < 0); }

constexpr i64 kMaxOrdinate = i64{1} << 36;  // grid steps from the origin
constexpr std::size_t kMaxEdges = kGridUnionEdges;
// Beyond this many crossings (combs laid across each other) the side rays, one per chain
// between crossings, would cost the square of it: such unions go to the caller's overlay.
constexpr std::size_t kMaxCrossings = kGridUnionCrossings;
constexpr std::size_t kNone = ~std::size_t{0};

struct Box {
  i64 min_x, max_x, min_y, max_y;
};

// Whether lo <= v <= hi, in one comparison: without a branch, as most tests in a union's
// inner loops come out either way. Ordinates are at most 2^36 apart.
bool Within(i64 v, i64 lo, i64 hi) noexcept {
  return static_cast<std::uint64_t>(v - lo) <= static_cast<std::uint64_t>(hi - lo);
}

// Closed boxes: boxes that only touch meet. Without branches.
bool Boxes_Meet(const Box& a, const Box& b) noexcept {
  return (static_cast<int>(a.min_x <= b.max_x) & static_cast<int>(b.min_x <= a.max_x) &
          static_cast<int>(a.min_y <= b.max_y) & static_cast<int>(b.min_y <= a.max_y)) != 0;
}

// An input edge: weight +1 when its polygon's interior lies on its left, -1 on its right.
struct Edge {
  P a, b;
  int weight;
  std::uint32_t polygon;  // which input it bounds
  Box box;
};

// The edges of one input polygon, edges[begin, end), and their envelope.
struct EdgeGroup {
  std::size_t begin, end;
  Box box;
};

// Up to this many candidate pairs of two polygons' edges are all tested for crossings; more
// are swept along x.
constexpr std::size_t kAllPairs = 1024;

// The grid point nearest to the crossing of two edges that cross properly; halves upward.
P Rounded_Crossing(const Edge& e, const Edge& f) noexcept {
  const P r{e.b.x - e.a.x, e.b.y - e.a.y};
  const P s{f.b.x - f.a.x, f.b.y - f.a.y};
  i128 d = Cross(r, s);
  i128 t = Cross(P{f.a.x - e.a.x, f.a.y - e.a.y}, s);  // crossing at e.a + r * t / d
  if (d < 0) {
    d = -d;
    t = -t;
  }
  const auto round = [&](i64 origin, i64 step) {
    const i128 n = static_cast<i128>(origin) * d + t * step;  // ordinate = n / d
    return static_cast<i64>(Floor_Div(2 * n + d, 2 * d));
  };
  return {round(e.a.x, r.x), round(e.a.y, r.y)};
}

// The sign of Cross(o, a, b): in doubles when their rounding cannot change it (the factors
// are exact; each product and the difference round once, by at most 2^-53 relative), exactly
// otherwise.
int Orientation(P o, P a, P b) noexcept {
  const double l = static_cast<double>(a.x - o.x) * static_cast<double>(b.y - o.y);
  const double r = static_cast<double>(a.y - o.y) * static_cast<double>(b.x - o.x);
  const double det = l - r;
  const double bound = (std::fabs(l) + std::fabs(r)) * 0x1p-50;
  if (det > bound) return 1;
  if (det < -bound) return -1;
  return Sign(Cross(o, a, b));
}

bool Cross_Properly(const Edge& e, const Edge& f) noexcept {
  const int o1 = Orientation(e.a, e.b, f.a);
  const int o2 = Orientation(e.a, e.b, f.b);
  if (o1 * o2 >= 0) return false;
  const int o3 = Orientation(f.a, f.b, e.a);
  const int o4 = Orientation(f.a, f.b, e.b);
  return o3 * o4 < 0;
}

// A bound t = n / d (d > 0) on the segment parameter, closed or open.
struct Bound {
  i128 n, d;
  bool closed;
};

int Compare(const Bound& a, const Bound& b) noexcept {
  const i128 l = a.n * b.d;
  const i128 r = b.n * a.d;
  return (l > r) - (l < r);
}

// Whether the closed segment a-b meets the hot pixel of centre c: [c - 1/2, c + 1/2) on
// both axes. Worked in doubled coordinates, where the pixel's sides are odd integers.
bool Meets_Pixel(P a, P b, P c) noexcept {
  Bound lo{0, 1, true};
  Bound hi{1, 1, true};
  const auto raise = [&](Bound n) {
    const int k = Compare(n, lo);
    if (k > 0 || (k == 0 && !n.closed)) lo = n;
  };
  const auto lower = [&](Bound n) {
    const int k = Compare(n, hi);
    if (k < 0 || (k == 0 && !n.closed)) hi = n;
  };
  const auto axis = [&](i64 from, i64 to, i64 centre) {
    const i64 s = 2 * from;
    const i64 d = 2 * (to - from);
    const i64 low = 2 * centre - 1;
    const i64 high = 2 * centre + 1;
    if (d == 0) return low <= s && s < high;
    if (d > 0) {
      raise({low - s, d, true});
      lower({high - s, d, false});
    } else {
      lower({s - low, -d, true});
      raise({s - high, -d, false});
    }
    return true;
  };
  if (!axis(a.x, b.x, c.x) || !axis(a.y, b.y, c.y)) return false;
  const int k = Compare(lo, hi);
  return k < 0 || (k == 0 && lo.closed && hi.closed);
}

void Order_Pair(std::uint64_t& a, std::uint64_t& b) noexcept {
  const std::uint64_t low = a < b ? a : b;
  const std::uint64_t high = a < b ? b : a;
  a = low;
  b = high;
}

// Sorts keys ascending: a merge sort that picks each next key without branching on the
// comparison, as a union's few dozen keys come in no order.
void Sort_Keys(std::vector<std::uint64_t>& keys, std::vector<std::uint64_t>& spare) {
  const std::size_t n = keys.size();
  std::uint64_t* from = keys.data();
  // Runs of four by a sorting network, the tail by insertion.
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    Order_Pair(from[k], from[k + 1]);
    Order_Pair(from[k + 2], from[k + 3]);
    Order_Pair(from[k], from[k + 2]);
    Order_Pair(from[k + 1], from[k + 3]);
    Order_Pair(from[k + 1], from[k + 2]);
  }
  for (std::size_t i = k + 1; i < n; ++i) {
    for (std::size_t j = i; j > k && from[j] < from[j - 1]; --j) std::swap(from[j], from[j - 1]);
  }
  if (n <= 4) return;
  spare.resize(n);
  std::uint64_t* to = spare.data();
  for (std::size_t width = 4; width < n; width *= 2) {
    for (std::size_t low = 0; low < n; low += 2 * width) {
      const std::size_t middle = std::min(low + width, n);
      const std::size_t high = std::min(low + 2 * width, n);
      std::size_t i = low;
      std::size_t j = middle;
      std::size_t out = low;
      while (i < middle && j < high) {
        const std::uint64_t a = from[i];
        const std::uint64_t b = from[j];
        const bool second = b < a;
        to[out++] = second ? b : a;
        j += second ? 1 : 0;
        i += second ? 0 : 1;
      }
      while (i < middle) to[out++] = from[i++];
      while (j < high) to[out++] = from[j++];
    }
    std::swap(from, to);
  }
  if (from != keys.data()) std::copy(from, from + n, keys.data());
}

// A piece of a routed edge between two hot pixels (indices into the sorted hot pixels, u
// before v), with the net count of input edges running u to v weighed by their sides.
struct Piece {
  std::uint32_t u, v;
  int count;
};

// The arrangement of the snap-rounded edges. Its buffers are kept between calls (one per
// thread), so a union allocates only for its answer.
class Arrangement {
 public:
  // Snap-rounds the edges; false when they cross more than kMaxCrossings times.
  bool Build(const std::vector<Edge>& edges, std::span<const EdgeGroup> groups) {
    hot_.clear();
    pieces_.clear();
    if (!Hot_Pixels(edges, groups)) return false;
    raw_.clear();
    for (std::size_t edge = 0; edge < edges.size(); ++edge) {
      const Edge& e = edges[edge];
      hits_.clear();
      const bool axis_aligned = e.a.x == e.b.x || e.a.y == e.b.y;
      const P dir{e.b.x - e.a.x, e.b.y - e.a.y};
      const double dx = static_cast<double>(dir.x);
      const double dy = static_cast<double>(dir.y);
      const double length2 = dx * dx + dy * dy;
      const std::size_t n = In_Box(e.box, pixel_of_[edge]);
      std::uint32_t from = 0;  // the hit at e.a
      for (std::size_t j = 0; j < n; ++j) {
        const std::uint32_t k = in_box_[j];
        const P c = hot_[k];
        if (c == e.a) {
          from = static_cast<std::uint32_t>(hits_.size());
        } else if (!axis_aligned && !(c == e.b)) {
          // Farther than half the pixel's diagonal from the line: cannot meet it. (The
          // rounding of these doubles is far below the margin for any edge in range.)
          const double cross =
              dx * static_cast<double>(c.y - e.a.y) - dy * static_cast<double>(c.x - e.a.x);
          if (cross * cross > 0.51 * length2) continue;
          if (!Meets_Pixel(e.a, e.b, c)) continue;
        }
        hits_.push_back(k);
      }
      // Every edge meets the pixels of its ends; most meet no other.
      if (hits_.size() == 2) {
        Add_Piece(hits_[from], hits_[1 - from], e.weight);
        continue;
      }
      along_.clear();
      for (const std::uint32_t k : hits_) {
        along_.push_back({Dot(P{hot_[k].x - e.a.x, hot_[k].y - e.a.y}, dir), k});
      }
      std::sort(along_.begin(), along_.end(),
                [](const Hit& l, const Hit& r) { return l.along < r.along; });
      for (std::size_t k = 0; k + 1 < along_.size(); ++k) {
        Add_Piece(along_[k].pixel, along_[k + 1].pixel, e.weight);
      }
    }
    // Pieces of one place merge; those whose counts cancel bound nothing. Ordered by u, then
    // v: counted into place by v, then (keeping that order) by u.
    sorted_.resize(raw_.size());
    Count_Into_Place(raw_, sorted_, [](const Piece& p) { return p.v; });
    Count_Into_Place(sorted_, raw_, [](const Piece& p) { return p.u; });
    for (std::size_t i = 0; i < raw_.size();) {
      Piece merged = raw_[i];
      std::size_t j = i + 1;
      for (; j < raw_.size() && raw_[j].u == merged.u && raw_[j].v == merged.v; ++j) {
        merged.count += raw_[j].count;
      }
      if (merged.count != 0) pieces_.push_back(merged);
      i = j;
    }
    start_.assign(hot_.size() + 1, 0);
    for (const Piece& p : pieces_) {
      ++start_[p.u + 1];
      ++start_[p.v + 1];
    }
    for (std::size_t v = 0; v < hot_.size(); ++v) start_[v + 1] += start_[v];
    incident_.resize(2 * pieces_.size());
    fill_.assign(start_.begin(), start_.end() - 1);
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      incident_[fill_[pieces_[i].u]++] = static_cast<std::uint32_t>(i);
      incident_[fill_[pieces_[i].v]++] = static_cast<std::uint32_t>(i);
    }
    return true;
  }

  // Decides the covering count on both sides of every piece; false when a count comes out
  // negative or two pieces of one chain disagree (not valid polygons).
  bool Cover() {
    left_.assign(pieces_.size(), 0);
    right_.assign(pieces_.size(), 0);
    seen_.assign(pieces_.size(), 0);
    // The height each piece spans as the side rays see it, plain and turned, so that a ray
    // passes the pieces it cannot meet at a glance.
    spans_.resize(pieces_.size());
    turned_spans_.resize(pieces_.size());
    ray_.resize(pieces_.size());
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      const P u = hot_[pieces_[i].u];
      const P v = hot_[pieces_[i].v];
      spans_[i] = {2 * std::min(u.y, v.y), 2 * std::max(u.y, v.y), 2 * std::max(u.x, v.x)};
      turned_spans_[i] = {-2 * std::max(u.x, v.x), -2 * std::min(u.x, v.x), 2 * std::max(u.y, v.y)};
    }
    for (std::size_t v = 0; v < hot_.size(); ++v) {
      if (Degree(v) == 2 || Degree(v) == 0) continue;
      for (std::size_t k = start_[v]; k < start_[v + 1]; ++k) {
        if (seen_[incident_[k]] == 0 && !Walk(v, incident_[k])) return false;
      }
    }
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      if (seen_[i] == 0 && !Walk(pieces_[i].u, i)) return false;
    }
    return true;
  }

  // The boundary of the covered faces as closed rings of vertex indices, each with the
  // covered side on its left; false when the boundary does not close into rings.
  // Rings come out one after another in `vertices`, ring k from starts[k] to starts[k + 1].
  bool Rings_Of_Boundary(std::vector<std::uint32_t>& vertices, std::vector<std::size_t>& starts) {
    vertices.clear();
    starts.assign(1, 0);
    arcs_.clear();
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      const bool in_left = left_[i] > 0;
      if (in_left == (right_[i] > 0)) continue;
      arcs_.push_back(in_left ? Arc{pieces_[i].u, pieces_[i].v} : Arc{pieces_[i].v, pieces_[i].u});
    }
    out_start_.assign(hot_.size() + 1, 0);
    balance_.assign(hot_.size(), 0);
    for (const Arc& a : arcs_) {
      ++out_start_[a.from + 1];
      ++balance_[a.from];
      --balance_[a.to];
    }
    if (std::any_of(balance_.begin(), balance_.end(), [](int b) { return b != 0; })) return false;
    for (std::size_t v = 0; v < hot_.size(); ++v) out_start_[v + 1] += out_start_[v];
    out_.resize(arcs_.size());
    fill_.assign(out_start_.begin(), out_start_.end() - 1);
    for (std::size_t i = 0; i < arcs_.size(); ++i) {
      out_[fill_[arcs_[i].from]++] = static_cast<std::uint32_t>(i);
    }
    // After an arc into v, the boundary goes on along the first arc out of v clockwise from
    // the way back: the covered face stays on the left.
    const auto next = [&](std::size_t arc) -> std::size_t {
      const std::size_t v = arcs_[arc].to;
      const std::size_t begin = out_start_[v];
      const std::size_t end = out_start_[v + 1];
      if (end - begin == 1) return out_[begin];
      const P o = hot_[v];
      const auto from_o = [&](std::size_t w) { return P{hot_[w].x - o.x, hot_[w].y - o.y}; };
      const P back = from_o(arcs_[arc].from);
      const auto half = [&](P w) {
        const i128 c = Cross(back, w);
        return c > 0 || (c == 0 && Dot(back, w) > 0) ? 0 : 1;
      };
      // Largest counter-clockwise angle from the way back = first clockwise.
      std::size_t best = out_[begin];
      P best_w = from_o(arcs_[best].to);
      for (std::size_t k = begin + 1; k < end; ++k) {
        const P w = from_o(arcs_[out_[k]].to);
        const int hw = half(w);
        const int hb = half(best_w);
        if (hw > hb || (hw == hb && Cross(best_w, w) > 0)) {
          best = out_[k];
          best_w = w;
        }
      }
      return best;
    };
    // A boundary that passes a vertex twice (a hole touching its exterior there) is parted
    // into rings that pass it once: the closed loop since the first visit becomes a ring.
    used_.assign(arcs_.size(), 0);
    on_path_.assign(hot_.size(), kNone);
    for (std::size_t first = 0; first < arcs_.size(); ++first) {
      if (used_[first] != 0) continue;
      path_.clear();
      std::size_t arc = first;
      do {
        if (used_[arc] != 0) return false;
        used_[arc] = 1;
        const std::uint32_t v = arcs_[arc].from;
        if (on_path_[v] != kNone) {
          const auto loop = path_.begin() + static_cast<std::ptrdiff_t>(on_path_[v]);
          vertices.insert(vertices.end(), loop, path_.end());
          starts.push_back(vertices.size());
          for (auto it = loop; it != path_.end(); ++it) on_path_[*it] = kNone;
          path_.erase(loop, path_.end());
        }
        on_path_[v] = path_.size();
        path_.push_back(v);
        arc = next(arc);
      } while (arc != first);
      for (const std::uint32_t v : path_) on_path_[v] = kNone;
      vertices.insert(vertices.end(), path_.begin(), path_.end());
      starts.push_back(vertices.size());
    }
    return true;
  }

  [[nodiscard]] P At(std::size_t vertex) const { return hot_[vertex]; }

 private:
  struct Hit {
    i128 along;  // position along the edge (dot product with its direction)
    std::uint32_t pixel;
  };
  struct Arc {
    std::uint32_t from, to;
  };

  bool Hot_Pixels(const std::vector<Edge>& edges, std::span<const EdgeGroup> groups) {
    for (const Edge& e : edges) hot_.push_back(e.a);
    const std::size_t vertices = hot_.size();
    const auto cross = [&](const Edge& e, const Edge& f) {
      if (!Cross_Properly(e, f)) return true;
      if (hot_.size() - vertices == kMaxCrossings) return false;
      hot_.push_back(Rounded_Crossing(e, f));
      return true;
    };
    // The edges of one valid polygon do not cross: only pairs of edges of two polygons can,
    // and of those only edges that reach into the other polygon's envelope.
    for (std::size_t p = 0; p < groups.size(); ++p) {
      for (std::size_t q = p + 1; q < groups.size(); ++q) {
        const EdgeGroup& g = groups[p];
        const EdgeGroup& h = groups[q];
        if (!Boxes_Meet(g.box, h.box)) continue;
        candidates_.resize(g.end - g.begin + h.end - h.begin);
        std::size_t n = 0;
        for (std::size_t i = g.begin; i < g.end; ++i) {
          candidates_[n] = static_cast<std::uint32_t>(i);
          n += Boxes_Meet(edges[i].box, h.box) ? 1U : 0U;
        }
        const std::size_t from_g = n;
        for (std::size_t j = h.begin; j < h.end; ++j) {
          candidates_[n] = static_cast<std::uint32_t>(j);
          n += Boxes_Meet(edges[j].box, g.box) ? 1U : 0U;
        }
        candidates_.resize(n);
        const std::size_t from_h = n - from_g;
        if (from_g * from_h <= kAllPairs) {
          for (std::size_t a = 0; a < from_g; ++a) {
            const Edge& e = edges[candidates_[a]];
            for (std::size_t b = from_g; b < candidates_.size(); ++b) {
              const Edge& f = edges[candidates_[b]];
              if (Boxes_Meet(e.box, f.box) && !cross(e, f)) return false;
            }
          }
          continue;
        }
        // Many candidates: each polygon's sorted by least x, and every pair whose x ranges
        // overlap met once, from the one that starts first (g's on a tie). Only pairs of the
        // two polygons are looked at: a column of one polygon's edges costs nothing.
        const auto by_min_x = [&](std::uint32_t l, std::uint32_t r) {
          return edges[l].box.min_x < edges[r].box.min_x;
        };
        const auto g_begin = candidates_.begin();
        const auto h_begin = g_begin + static_cast<std::ptrdiff_t>(from_g);
        std::sort(g_begin, h_begin, by_min_x);
        std::sort(h_begin, candidates_.end(), by_min_x);
        const auto meet = [&](const Edge& e, const Edge& f) {
          return f.box.max_y < e.box.min_y || f.box.min_y > e.box.max_y || cross(e, f);
        };
        for (auto a = g_begin; a != h_begin; ++a) {
          const Edge& e = edges[*a];
          auto b = std::lower_bound(h_begin, candidates_.end(), e.box.min_x,
                                    [&](std::uint32_t l, i64 x) { return edges[l].box.min_x < x; });
          for (; b != candidates_.end() && edges[*b].box.min_x <= e.box.max_x; ++b) {
            if (!meet(e, edges[*b])) return false;
          }
        }
        for (auto b = h_begin; b != candidates_.end(); ++b) {
          const Edge& f = edges[*b];
          auto a = std::upper_bound(g_begin, h_begin, f.box.min_x,
                                    [&](i64 x, std::uint32_t r) { return x < edges[r].box.min_x; });
          for (; a != h_begin && edges[*a].box.min_x <= f.box.max_x; ++a) {
            if (!meet(edges[*a], f)) return false;
          }
        }
      }
    }
    // Sorted by x, then y, and each edge's first end found among them: as one 64-bit key
    // each (x, y and below them the point's place before sorting) when they fit.
    pixel_of_.resize(hot_.size());
    i64 all_x = 0;
    i64 all_y = 0;
    for (const P& p : hot_) {
      all_x |= p.x;
      all_y |= p.y;
    }
    const std::size_t place_bits = std::bit_width(hot_.size());
    const std::size_t y_bits = std::bit_width(static_cast<std::uint64_t>(all_y));
    if (std::bit_width(static_cast<std::uint64_t>(all_x)) + y_bits + place_bits < 64) {
      const std::size_t x_shift = y_bits + place_bits;
      keys_.resize(hot_.size());
      for (std::size_t k = 0; k < hot_.size(); ++k) {
        keys_[k] = static_cast<std::uint64_t>(hot_[k].x) << x_shift |
                   static_cast<std::uint64_t>(hot_[k].y) << place_bits | k;
      }
      Sort_Keys(keys_, spare_keys_);
      const std::uint64_t place_mask = (std::uint64_t{1} << place_bits) - 1;
      const std::uint64_t y_mask = (std::uint64_t{1} << y_bits) - 1;
      std::size_t n = 0;
      for (std::size_t k = 0; k < keys_.size(); ++k) {
        n += k != 0 && keys_[k] >> place_bits != keys_[k - 1] >> place_bits ? 1U : 0U;
        hot_[n] = {static_cast<i64>(keys_[k] >> x_shift),
                   static_cast<i64>(keys_[k] >> place_bits & y_mask)};
        pixel_of_[keys_[k] & place_mask] = static_cast<std::uint32_t>(n);
      }
      hot_.resize(keys_.empty() ? 0 : n + 1);
    } else {
      std::sort(hot_.begin(), hot_.end(), [](P l, P r) { return Less(l, r); });
      hot_.erase(std::unique(hot_.begin(), hot_.end()), hot_.end());
      for (std::size_t k = 0; k < edges.size(); ++k) {
        pixel_of_[k] =
            static_cast<std::uint32_t>(std::lower_bound(hot_.begin(), hot_.end(), edges[k].a,
                                                        [](P l, P r) { return Less(l, r); }) -
                                       hot_.begin());
      }
    }
    in_box_.resize(hot_.size());
    Index_Columns();
    return true;
  }

  // The hot pixels within `box` into in_box_ (answers how many): from pixel `at` (the edge's
  // first end) back to the box's least x, and on to its greatest, in that order. Among a few
  // hundred pixels they are picked out without branching, as most unions have a few dozen;
  // among more, a pixel outside the box's heights skips the rest of its column on that side
  // (the pixels are sorted by x, then y), so that a column of thousands costs an edge a
  // search, not a scan.
  std::size_t In_Box(const Box& box, std::size_t at) {
    std::size_t n = 0;
    const auto pick = [&](std::size_t k) {
      in_box_[n] = static_cast<std::uint32_t>(k);
      const bool in = Within(hot_[k].y, box.min_y, box.max_y);
      n += in ? 1U : 0U;
      return in;
    };
    if (column_begin_.empty()) {
      for (std::size_t k = at; k-- > 0 && hot_[k].x >= box.min_x;) (void)pick(k);
      for (std::size_t k = at; k < hot_.size() && hot_[k].x <= box.max_x; ++k) (void)pick(k);
      return n;
    }
    // Next: pixel k - 1 and down.
    for (std::size_t k = at; k > 0 && hot_[k - 1].x >= box.min_x;) {
      const std::size_t j = k - 1;
      if (pick(j)) {
        k = j;
      } else if (hot_[j].y > box.max_y) {
        k = Lower_Bound_Down(j, {hot_[j].x, box.max_y + 1});  // past those above the box
      } else {
        k = column_begin_[j];
      }
    }
    for (std::size_t k = at; k < hot_.size() && hot_[k].x <= box.max_x;) {
      if (pick(k)) {
        ++k;
      } else if (hot_[k].y < box.min_y) {
        k = Lower_Bound_Up(k, {hot_[k].x, box.min_y});  // past those below the box
      } else {
        k = column_end_[k];
      }
    }
    return n;
  }

  // Of each hot pixel, where its column (the pixels of its x) begins and ends; left empty
  // for few pixels.
  void Index_Columns() {
    constexpr std::size_t kScanned = 256;
    column_begin_.clear();
    column_end_.clear();
    if (hot_.size() <= kScanned) return;
    column_begin_.resize(hot_.size());
    column_end_.resize(hot_.size());
    for (std::size_t k = 0; k < hot_.size(); ++k) {
      column_begin_[k] = k > 0 && hot_[k - 1].x == hot_[k].x ? column_begin_[k - 1]
                                                             : static_cast<std::uint32_t>(k);
    }
    for (std::size_t k = hot_.size(); k-- > 0;) {
      column_end_[k] = k + 1 < hot_.size() && hot_[k + 1].x == hot_[k].x
                           ? column_end_[k + 1]
                           : static_cast<std::uint32_t>(k + 1);
    }
  }

  // The first index i <= k whose pixel is not less than `key` (hot_[k] is not), found by
  // galloping down from k.
  [[nodiscard]] std::size_t Lower_Bound_Down(std::size_t k, P key) const {
    std::size_t high = k;  // not less than key
    std::size_t step = 1;
    while (step <= high && !Less(hot_[high - step], key)) {
      high -= step;
      step *= 2;
    }
    const std::size_t low = step <= high ? high - step + 1 : 0;
    return static_cast<std::size_t>(
        std::lower_bound(hot_.begin() + static_cast<std::ptrdiff_t>(low),
                         hot_.begin() + static_cast<std::ptrdiff_t>(high), key,
                         [](P l, P r) { return Less(l, r); }) -
        hot_.begin());
  }

  // The first index i > k whose pixel is not less than `key` (hot_[k] is less), found by
  // galloping up from k; hot_.size() when there is none.
  [[nodiscard]] std::size_t Lower_Bound_Up(std::size_t k, P key) const {
    std::size_t low = k;  // less than key
    std::size_t step = 1;
    while (low + step < hot_.size() && Less(hot_[low + step], key)) {
      low += step;
      step *= 2;
    }
    const std::size_t high = std::min(hot_.size(), low + step);
    return static_cast<std::size_t>(
        std::lower_bound(hot_.begin() + static_cast<std::ptrdiff_t>(low + 1),
                         hot_.begin() + static_cast<std::ptrdiff_t>(high), key,
                         [](P l, P r) { return Less(l, r); }) -
        hot_.begin());
  }

  // A piece of an edge with weight `weight`, from pixel u to pixel v.
  void Add_Piece(std::uint32_t u, std::uint32_t v, int weight) {
    if (v < u) {
      std::swap(u, v);
      weight = -weight;
    }
    raw_.push_back({u, v, weight});
  }

  // Copies `from` into `to` ordered by key (a hot pixel's index), stable.
  template <typename Key>
  void Count_Into_Place(const std::vector<Piece>& from, std::vector<Piece>& to, Key key) {
    bucket_.assign(hot_.size() + 1, 0);
    for (const Piece& p : from) ++bucket_[key(p) + 1];
    for (std::size_t k = 1; k < bucket_.size(); ++k) bucket_[k] += bucket_[k - 1];
    for (const Piece& p : from) to[bucket_[key(p)]++] = p;
  }

  [[nodiscard]] std::size_t Degree(std::size_t v) const { return start_[v + 1] - start_[v]; }

  // Follows the pieces from `vertex` along `piece` through vertices of degree two, where the
  // same two faces lie on either side, and gives them all the counts of the first piece.
  bool Walk(std::size_t vertex, std::size_t piece) {
    const bool forward0 = pieces_[piece].u == vertex;
    const int count0 = forward0 ? pieces_[piece].count : -pieces_[piece].count;
    const P from = hot_[forward0 ? pieces_[piece].u : pieces_[piece].v];
    const P to = hot_[forward0 ? pieces_[piece].v : pieces_[piece].u];
    int cover_left = 0;
    int cover_right = 0;
    if (!Sides(piece, from, to, count0, cover_left, cover_right)) return false;
    if (cover_left < 0 || cover_right < 0) return false;
    std::size_t at = vertex;
    std::size_t current = piece;
    while (true) {
      seen_[current] = 1;
      const bool forward = pieces_[current].u == at;
      const int count = forward ? pieces_[current].count : -pieces_[current].count;
      if (count != count0) return false;
      left_[current] = forward ? cover_left : cover_right;
      right_[current] = forward ? cover_right : cover_left;
      at = forward ? pieces_[current].v : pieces_[current].u;
      if (Degree(at) != 2) break;
      const std::size_t k = start_[at];
      const std::size_t other = incident_[k] == current ? incident_[k + 1] : incident_[k];
      if (seen_[other] != 0) break;
      current = other;
    }
    return true;
  }

  // Covering counts left and right of the walk from-to along `piece`: the winding number of
  // the arrangement beside the piece's midpoint, found by a ray that leaves it sideways.
  bool Sides(std::size_t piece, P from, P to, int count, int& left, int& right) {
    // A horizontal piece is looked at turned a quarter clockwise, so the ray can run along x.
    const bool turn = from.y == to.y;
    const auto view = [turn](P p) { return turn ? P{2 * p.y, -2 * p.x} : P{2 * p.x, 2 * p.y}; };
    const P f = view(from);
    const P t = view(to);
    const P m{(f.x + t.x) / 2, (f.y + t.y) / 2};
    int winding = 0;
    // Only pieces from at or below the ray's height to above it (or back), and not wholly
    // left of its start, can count: picked out first without branching.
    const Span* const spans = turn ? turned_spans_.data() : spans_.data();
    std::uint32_t* const near = ray_.data();
    std::size_t n = 0;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      near[n] = static_cast<std::uint32_t>(i);
      n += static_cast<std::size_t>(static_cast<int>(spans[i].low <= m.y) &
                                    static_cast<int>(m.y < spans[i].high) &
                                    static_cast<int>(spans[i].reach >= m.x));
    }
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = near[k];
      if (i == piece) continue;
      const P u = view(hot_[pieces_[i].u]);
      const P v = view(hot_[pieces_[i].v]);
      const bool up = u.y <= m.y && m.y < v.y;
      if (!up && !(v.y <= m.y && m.y < u.y)) continue;
      if (u.x < m.x && v.x < m.x) continue;  // wholly left of the ray's start
      if (!(u.x > m.x && v.x > m.x)) {
        const i128 side = Cross(u, v, m);
        if (side == 0) return false;
        if ((side > 0) != up) continue;  // m beyond the piece: the ray misses it
      }
      winding += up ? pieces_[i].count : -pieces_[i].count;
    }
    // Just past the midpoint along the ray lies the right side of an upward walk.
    if (t.y > f.y) {
      right = winding;
      left = winding + count;
    } else {
      left = winding;
      right = winding - count;
    }
    return true;
  }

  std::vector<P> hot_;               // the hot pixels, sorted: the arrangement's vertices
  std::vector<std::uint32_t> hits_;  // the hot pixels an edge meets
  std::vector<Hit> along_;           // the same, ordered along the edge
  std::vector<Piece> raw_;           // pieces before merging, count -1 or +1
  std::vector<Piece> sorted_;
  std::vector<std::uint32_t> bucket_;
  std::vector<std::uint32_t> in_box_;  // the hot pixels in an edge's box
  std::vector<std::uint32_t> column_begin_;
  std::vector<std::uint32_t> column_end_;
  std::vector<std::uint32_t> pixel_of_;    // of each edge, the hot pixel of its first end
  std::vector<std::uint32_t> candidates_;  // edges that may cross another polygon's
  std::vector<std::uint64_t> keys_;        // hot pixels packed for sorting
  std::vector<std::uint64_t> spare_keys_;  // the merge sort's second buffer
  std::vector<Piece> pieces_;
  std::vector<std::size_t> start_;
  std::vector<std::uint32_t> incident_;
  std::vector<std::size_t> fill_;
  std::vector<int> left_;
  std::vector<int> right_;
  std::vector<std::uint8_t> seen_;
  struct Span {
    // Doubled y from low to high and the largest doubled x, plain or seen turned a quarter
    // clockwise (y as -2x, x as 2y).
    i64 low, high, reach;
  };
  std::vector<Span> spans_;
  std::vector<Span> turned_spans_;
  std::vector<std::uint32_t> ray_;  // the pieces a side ray may meet
  std::vector<Arc> arcs_;
  std::vector<std::size_t> out_start_;
  std::vector<int> balance_;
  std::vector<std::uint32_t> out_;
  std::vector<std::uint8_t> used_;
  std::vector<std::size_t> on_path_;
  std::vector<std::uint32_t> path_;
};

// Of a closed ring.
i128 Twice_Signed_Area(std::span<const P> ring) noexcept {
  i128 twice = 0;
  for (std::size_t i = 1; i + 1 < ring.size(); ++i) twice += Cross(ring[0], ring[i], ring[i + 1]);
  return twice;
}

// Whether the point p (doubled coordinates) lies inside the ring (crossing parity); p lies
// on none of its edges.
bool Inside_Doubled(P p, std::span<const P> ring) noexcept {
  bool inside = false;
  for (std::size_t k = 0; k < ring.size(); ++k) {
    const std::size_t next = k + 1 == ring.size() ? 0 : k + 1;
    const P a{2 * ring[k].x, 2 * ring[k].y};
    const P b{2 * ring[next].x, 2 * ring[next].y};
    if ((a.y > p.y) != (b.y > p.y)) {
      const i128 side = Cross(a, b, p);
      if ((side > 0) == (b.y > a.y)) inside = !inside;
    }
  }
  return inside;
}

}  // namespace

// Buffers of one thread's unions, kept between calls.
struct Scratch {
  Arrangement arrangement;
  std::vector<P> points;  // the input rings one after another, each closed
  struct RingRange {
    std::size_t begin, end;
    bool exterior;
    std::uint32_t polygon;
  };
  std::vector<RingRange> rings;
  std::vector<Edge> edges;
  std::vector<EdgeGroup> groups;  // the edges of each polygon, one after another
  std::vector<std::uint32_t> boundary;
  std::vector<std::size_t> boundary_starts;
  std::vector<P> traced;  // the boundary rings as points, each closed
  std::vector<std::size_t> traced_starts;
  std::vector<i128> areas;
  std::vector<std::size_t> owner;  // of each hole, its exterior
};

// This thread's buffers, reached once per union through this out-of-line accessor.
[[gnu::noinline]] Scratch& Thread_Scratch() {
  thread_local Scratch scratch;
  return scratch;
}

std::optional<std::vector<Rings>> Grid_Union(std::span<const Rings* const> polygons,
                                             std::int32_t scale) {
  Scratch& w = Thread_Scratch();
  const double s = static_cast<double>(scale);
  // Integer grid steps, checked to be the ordinates exactly.
  w.points.clear();
  w.rings.clear();
  i64 origin_x = std::numeric_limits<i64>::max();
  i64 origin_y = std::numeric_limits<i64>::max();
  i64 top_x = std::numeric_limits<i64>::min();
  i64 top_y = std::numeric_limits<i64>::min();
  constexpr double kExactLimit = 4503599627370496.0;  // 2^52
  for (std::size_t index = 0; index < polygons.size(); ++index) {
    const Rings& polygon = *polygons[index];
    for (std::size_t r = 0; r < polygon.size(); ++r) {
      const Ring& ring = polygon[r];
      if (ring.size() < 4 || ring.front().x != ring.back().x || ring.front().y != ring.back().y) {
        return std::nullopt;
      }
      const std::size_t begin = w.points.size();
      for (const Point& p : ring) {
        const double gx = Round_To_Integer(p.x * s);
        const double gy = Round_To_Integer(p.y * s);
        if (!(std::fabs(gx) < kExactLimit && std::fabs(gy) < kExactLimit) || gx / s != p.x ||
            gy / s != p.y) {
          return std::nullopt;
        }
        const P q{static_cast<i64>(gx), static_cast<i64>(gy)};
        origin_x = std::min(origin_x, q.x);
        origin_y = std::min(origin_y, q.y);
        top_x = std::max(top_x, q.x);
        top_y = std::max(top_y, q.y);
        w.points.push_back(q);
      }
      w.rings.push_back({begin, w.points.size(), r == 0, static_cast<std::uint32_t>(index)});
    }
  }
  if (w.rings.empty() || top_x - origin_x > kMaxOrdinate || top_y - origin_y > kMaxOrdinate) {
    return std::nullopt;
  }
  for (P& p : w.points) p = {p.x - origin_x, p.y - origin_y};

  w.edges.clear();
  w.groups.clear();
  // A ring of no area on the grid (its vertices in one line) covers nothing: without its
  // exterior a polygon takes no part, and such a hole takes nothing away.
  std::uint32_t collapsed = std::numeric_limits<std::uint32_t>::max();
  for (const Scratch::RingRange& ring : w.rings) {
    if (ring.polygon == collapsed) continue;
    const std::span<const P> points(w.points.data() + ring.begin, ring.end - ring.begin);
    const int orientation = Sign(Twice_Signed_Area(points));
    if (orientation == 0) {
      if (ring.exterior) collapsed = ring.polygon;
      continue;
    }
    // Interior on the left of a counter-clockwise exterior and of a clockwise hole.
    const int weight = ring.exterior ? orientation : -orientation;
    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
      const P p = points[k];
      const P q = points[k + 1];
      if (p == q) continue;
      const Box box{std::min(p.x, q.x), std::max(p.x, q.x), std::min(p.y, q.y), std::max(p.y, q.y)};
      if (w.groups.empty() || w.edges[w.groups.back().begin].polygon != ring.polygon) {
        w.groups.push_back({w.edges.size(), w.edges.size(), box});
      }
      EdgeGroup& group = w.groups.back();
      group.box = {std::min(group.box.min_x, box.min_x), std::max(group.box.max_x, box.max_x),
                   std::min(group.box.min_y, box.min_y), std::max(group.box.max_y, box.max_y)};
      w.edges.push_back({p, q, weight, ring.polygon, box});
      group.end = w.edges.size();
    }
  }
  if (w.edges.size() > kMaxEdges) return std::nullopt;

  Arrangement& arrangement = w.arrangement;
  if (!arrangement.Build(w.edges, w.groups) || !arrangement.Cover() ||
      !arrangement.Rings_Of_Boundary(w.boundary, w.boundary_starts)) {
    return std::nullopt;
  }

  // Exteriors run counter-clockwise (covered side left), holes clockwise; a hole belongs to
  // the smallest exterior around it.
  const std::size_t count = w.boundary_starts.size() - 1;
  w.traced.clear();
  w.traced_starts.assign(1, 0);
  w.areas.clear();
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t begin = w.traced.size();
    for (std::size_t i = w.boundary_starts[k]; i < w.boundary_starts[k + 1]; ++i) {
      w.traced.push_back(arrangement.At(w.boundary[i]));
    }
    w.traced.push_back(w.traced[begin]);
    w.traced_starts.push_back(w.traced.size());
    const i128 area =
        Twice_Signed_Area(std::span<const P>(w.traced.data() + begin, w.traced.size() - begin));
    if (area == 0) return std::nullopt;
    w.areas.push_back(area);
  }
  const auto ring_of = [&](std::size_t k) {
    return std::span<const P>(w.traced.data() + w.traced_starts[k],
                              w.traced_starts[k + 1] - w.traced_starts[k]);
  };
  w.owner.assign(count, kNone);
  for (std::size_t i = 0; i < count; ++i) {
    if (w.areas[i] > 0) continue;
    const std::span<const P> hole = ring_of(i);
    const P probe{hole[0].x + hole[1].x, hole[0].y + hole[1].y};
    std::size_t owner = kNone;
    for (std::size_t e = 0; e < count; ++e) {
      if (w.areas[e] <= 0 || !Inside_Doubled(probe, ring_of(e))) continue;
      if (owner == kNone || w.areas[e] < w.areas[owner]) owner = e;
    }
    if (owner == kNone) return std::nullopt;
    w.owner[i] = owner;
  }

  const auto to_ring = [&](std::size_t k) {
    const std::span<const P> points = ring_of(k);
    Ring ring(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      const P p = points[points.size() - 1 - i];  // reversed: exterior clockwise
      ring[i] = {static_cast<double>(p.x + origin_x) / s, static_cast<double>(p.y + origin_y) / s};
    }
    return ring;
  };
  std::vector<Rings> out;
  out.reserve(static_cast<std::size_t>(
      std::count_if(w.areas.begin(), w.areas.end(), [](i128 a) { return a > 0; })));
  for (std::size_t e = 0; e < count; ++e) {
    if (w.areas[e] <= 0) continue;
    Rings& polygon = out.emplace_back();  // rings moved in, not copied from a list
    polygon.reserve(1 + static_cast<std::size_t>(std::count(w.owner.begin(), w.owner.end(), e)));
    polygon.push_back(to_ring(e));
    for (std::size_t h = 0; h < count; ++h) {
      if (w.owner[h] == e) polygon.push_back(to_ring(h));
    }
  }
  return out;
}

#else  // no 128-bit integers (32-bit targets): the caller's overlay does all unions

std::optional<std::vector<Rings>> Grid_Union(std::span<const Rings* const>, std::int32_t) {
  return std::nullopt;
}

#endif

}  // namespace mapengine::detail
