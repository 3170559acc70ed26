// service/overlaps_rings.cpp: the shared part's moments from the boundaries' pieces.
#include "service/overlaps_rings.h"

#include <algorithm>
#include <cmath>

namespace quorvantis::overlaps {
namespace {

constexpr double kHair = 1e-7;  // metres: nearer than this, a position is not decided here

double Cross(PlaneXY o, PlaneXY a, PlaneXY b) {
  return (a.e - o.e) * (b.n - o.n) - (a.n - o.n) * (b.e - o.e);
}

Box Box_Of(const std::vector<PlaneXY>& points) {
  Box box{1e300, 1e300, -1e300, -1e300};
  for (const PlaneXY& p : points) {
    box.e0 = std::min(box.e0, p.e);
    box.e1 = std::max(box.e1, p.e);
    box.n0 = std::min(box.n0, p.n);
    box.n1 = std::max(box.n1, p.n);
  }
  return box;
}

// Whether `p` lies inside `figure` (even–odd over all rings). False when undecided: p
// within a hair of the ray's test at some edge.
bool Inside(PlaneXY p, const Figure& figure, bool& inside) {
  inside = false;
  for (const Ring& ring : figure.rings) {
    if (p.n < ring.box.n0 - kHair || p.n > ring.box.n1 + kHair) continue;
    const std::vector<PlaneXY>& pts = ring.points;
    for (std::size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
      const PlaneXY u = pts[j];
      const PlaneXY v = pts[i];
      if (std::fabs(u.n - p.n) < kHair) return false;
      if ((u.n > p.n) == (v.n > p.n)) continue;
      const double x = u.e + (p.n - u.n) * (v.e - u.e) / (v.n - u.n);
      if (std::fabs(x - p.e) < kHair) return false;
      if (x > p.e) inside = !inside;
    }
  }
  return true;
}

struct Crossing {
  std::size_t ring;
  std::size_t edge;
  double t;
  bool operator<(const Crossing& o) const {
    return ring != o.ring ? ring < o.ring : edge != o.edge ? edge < o.edge : t < o.t;
  }
};

// Where edge p0-p1 and edge q0-q1 cross: false when undecided (an end within a hair of
// the other edge); `crosses` with the parameters along each.
bool Cross_Edges(PlaneXY p0, PlaneXY p1, PlaneXY q0, PlaneXY q1, bool& crosses, double& tp,
                 double& tq) {
  crosses = false;
  const double d1 = Cross(q0, q1, p0);
  const double d2 = Cross(q0, q1, p1);
  const double d3 = Cross(p0, p1, q0);
  const double d4 = Cross(p0, p1, q1);
  // An end near the other edge's line: undecided when it is near the edge itself. The
  // lengths are taken only for ends that may be that near: |e| + |n| (a hair more for its
  // rounding) is never below the length, so an end clear of the bound is clear of the line.
  const auto near_segment = [](PlaneXY x, PlaneXY s0, PlaneXY s1, double length) {
    const double along = ((x.e - s0.e) * (s1.e - s0.e) + (x.n - s0.n) * (s1.n - s0.n)) / length;
    return along > -kHair && along < length + kHair;
  };
  const auto near_line = [](double d, PlaneXY s0, PlaneXY s1, double& length) {
    const double de = s1.e - s0.e;
    const double dn = s1.n - s0.n;
    if (!(std::fabs(d) < kHair * ((std::fabs(de) + std::fabs(dn)) * (1 + 1e-12)))) return false;
    if (length < 0) length = std::hypot(de, dn);
    return std::fabs(d) < kHair * length;
  };
  double lp = -1;
  double lq = -1;
  if (near_line(d1, q0, q1, lq) && near_segment(p0, q0, q1, lq)) return false;
  if (near_line(d2, q0, q1, lq) && near_segment(p1, q0, q1, lq)) return false;
  if (near_line(d3, p0, p1, lp) && near_segment(q0, p0, p1, lp)) return false;
  if (near_line(d4, p0, p1, lp) && near_segment(q1, p0, p1, lp)) return false;
  if ((d1 > 0) == (d2 > 0) || (d3 > 0) == (d4 > 0)) return true;
  crosses = true;
  tp = d1 / (d1 - d2);
  tq = d3 / (d3 - d4);
  return true;
}

// Adds the pieces of `figure`'s boundary inside `other`: each ring's first point placed,
// then the state changed at every crossing.
bool Add_Inside(const Figure& figure, const Figure& other, std::vector<Crossing>& crossings,
                PlaneXY origin, Moments& out) {
  std::sort(crossings.begin(), crossings.end());
  std::size_t c = 0;
  for (std::size_t r = 0; r < figure.rings.size(); ++r) {
    const Ring& ring = figure.rings[r];
    const std::vector<PlaneXY>& pts = ring.points;
    if (!ring.box.Meets(other.box)) continue;  // wholly outside
    bool inside = false;
    if (!Inside(pts[0], other, inside)) return false;
    Moments m;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const PlaneXY p = {pts[i].e - origin.e, pts[i].n - origin.n};
      const PlaneXY q0 = pts[(i + 1) % pts.size()];
      const PlaneXY q = {q0.e - origin.e, q0.n - origin.n};
      const auto at = [&](double t) {
        return PlaneXY{p.e + t * (q.e - p.e), p.n + t * (q.n - p.n)};
      };
      PlaneXY from = p;
      while (c < crossings.size() && crossings[c].ring == r && crossings[c].edge == i) {
        const PlaneXY to = at(crossings[c].t);
        if (inside) m.Add_Edge(from, to);
        inside = !inside;
        from = to;
        ++c;
      }
      if (inside) m.Add_Edge(from, q);
    }
    bool back = false;
    if (!Inside(pts[0], other, back) || back != inside) return false;
    out.Add(m, ring.sign);
  }
  return true;
}

}  // namespace

Figure Figure_Of(const std::vector<std::vector<std::vector<PlaneXY>>>& polygons) {
  Figure figure;
  for (const auto& polygon : polygons) {
    for (std::size_t r = 0; r < polygon.size(); ++r) {
      Ring ring;
      ring.points = polygon[r];
      if (ring.points.size() > 1 && ring.points.front().e == ring.points.back().e &&
          ring.points.front().n == ring.points.back().n) {
        ring.points.pop_back();
      }
      if (ring.points.size() < 3) continue;
      double twice = 0;
      for (std::size_t i = 0, j = ring.points.size() - 1; i < ring.points.size(); j = i++) {
        twice += Cross(ring.points[0], ring.points[j], ring.points[i]);
      }
      ring.sign = (twice > 0) == (r == 0) ? 1.0 : -1.0;
      ring.box = Box_Of(ring.points);
      figure.rings.push_back(std::move(ring));
    }
  }
  figure.box = {1e300, 1e300, -1e300, -1e300};
  for (const Ring& ring : figure.rings) {
    figure.box = {std::min(figure.box.e0, ring.box.e0), std::min(figure.box.n0, ring.box.n0),
                  std::max(figure.box.e1, ring.box.e1), std::max(figure.box.n1, ring.box.n1)};
  }
  return figure;
}

bool Shared_Moments(const Figure& a, const Figure& b, PlaneXY origin, Moments& out) {
  out = Moments{};
  if (a.rings.empty() || b.rings.empty() || !a.box.Meets(b.box)) return true;
  std::vector<Crossing> on_a;
  std::vector<Crossing> on_b;
  for (std::size_t ra = 0; ra < a.rings.size(); ++ra) {
    const Ring& ring_a = a.rings[ra];
    if (!ring_a.box.Meets(b.box)) continue;
    const std::vector<PlaneXY>& pa = ring_a.points;
    for (std::size_t i = 0; i < pa.size(); ++i) {
      const PlaneXY p0 = pa[i];
      const PlaneXY p1 = pa[(i + 1) % pa.size()];
      const Box edge{std::min(p0.e, p1.e) - kHair, std::min(p0.n, p1.n) - kHair,
                     std::max(p0.e, p1.e) + kHair, std::max(p0.n, p1.n) + kHair};
      if (!edge.Meets(b.box)) continue;
      for (std::size_t rb = 0; rb < b.rings.size(); ++rb) {
        const Ring& ring_b = b.rings[rb];
        if (!edge.Meets(ring_b.box)) continue;
        const std::vector<PlaneXY>& pb = ring_b.points;
        for (std::size_t j = 0; j < pb.size(); ++j) {
          const PlaneXY q0 = pb[j];
          const PlaneXY q1 = pb[(j + 1) % pb.size()];
          if (std::max(q0.e, q1.e) < edge.e0 || std::min(q0.e, q1.e) > edge.e1 ||
              std::max(q0.n, q1.n) < edge.n0 || std::min(q0.n, q1.n) > edge.n1) {
            continue;
          }
          bool crosses = false;
          double tp = 0;
          double tq = 0;
          if (!Cross_Edges(p0, p1, q0, q1, crosses, tp, tq)) return false;
          if (crosses) {
            on_a.push_back({ra, i, tp});
            on_b.push_back({rb, j, tq});
          }
        }
      }
    }
  }
  return Add_Inside(a, b, on_a, origin, out) && Add_Inside(b, a, on_b, origin, out);
}

}  // namespace quorvantis::overlaps
