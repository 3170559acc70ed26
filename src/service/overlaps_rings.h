// service/overlaps_rings.h: the shared part of two regions given as rings of one plane,
// measured by its moments without building it — the overlap check's common case, with
// GEOS's overlay kept for the positions this cannot decide.
#pragma once
#include <vector>

namespace quorvantis::overlaps {

struct PlaneXY {
  double e = 0, n = 0;
};

struct Box {
  double e0 = 0, n0 = 0, e1 = 0, n1 = 0;
  [[nodiscard]] bool Meets(const Box& o) const {
    return e0 <= o.e1 && o.e0 <= e1 && n0 <= o.n1 && o.n0 <= n1;
  }
};

/// Moments of a figure about a reference point: ∫∫dA, ∫∫x dA, ∫∫y dA, ∫∫x² dA.
struct Moments {
  double a = 0, x = 0, y = 0, xx = 0;
  void Add(const Moments& m, double sign) {
    a += sign * m.a;
    x += sign * m.x;
    y += sign * m.y;
    xx += sign * m.xx;
  }
  /// The boundary piece from p to q, both about the reference point (Green's theorem: the
  /// pieces of a closed, positively turning boundary sum to the figure's moments).
  void Add_Edge(PlaneXY p, PlaneXY q) {
    const double cross = p.e * q.n - q.e * p.n;
    a += cross / 2;
    x += (p.e + q.e) * cross / 6;
    y += (p.n + q.n) * cross / 6;
    xx += (p.e * p.e + p.e * q.e + q.e * q.e) * cross / 12;
  }
};

/// One ring of a valid polygonal figure: its points (not closed), +1 when it turns so that
/// the figure lies on its left (exteriors anticlockwise, holes clockwise), else -1.
struct Ring {
  std::vector<PlaneXY> points;
  double sign = 1;
  Box box;
};

/// A valid polygonal figure as its rings, all in one plane.
struct Figure {
  std::vector<Ring> rings;
  Box box;
};

/// The figure of polygons' rings: each polygon's exterior, then its holes; rings closed or
/// not.
Figure Figure_Of(const std::vector<std::vector<std::vector<PlaneXY>>>& polygons);

/// The moments about `origin` of the part `a` and `b` share, from the pieces of each
/// boundary that lie inside the other. False when a point of one lies within a hair
/// (1e-7 m) of the other's boundary — shared edges, touching corners —, where the pieces
/// cannot be told apart by floating-point tests: the caller then overlays the two.
bool Shared_Moments(const Figure& a, const Figure& b, PlaneXY origin, Moments& out);

}  // namespace quorvantis::overlaps
