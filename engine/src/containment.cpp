// containment.cpp: the containment shortcut of unions and this thread's memory of its answers.
#include "containment.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "orientation.h"

namespace mapengine::detail {
namespace {

double Segment_Distance(Point p, Point a, Point b) noexcept {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  double t = length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = p.x - (a.x + t * dx), ey = p.y - (a.y + t * dy);
  return std::sqrt(ex * ex + ey * ey);
}

// A ring's edges with their directions and squared far distances, worked out once for the
// vertices of both rings.
struct EdgeLines {
  struct Line {
    Point a, b;
    double dx, dy, far2_length2;
  };
  static constexpr std::size_t kMostEdges = 16;
  Line lines[kMostEdges];
  std::size_t count = 0;
};

// False when the ring has more edges than EdgeLines holds (the caller's rings are smaller).
bool Edge_Lines(const Ring& ring, double margin, EdgeLines& out) noexcept {
  const double far2 = 4 * margin * margin;
  if (ring.size() < 2 || ring.size() - 1 > EdgeLines::kMostEdges) return false;
  out.count = ring.size() - 1;
  for (std::size_t k = 0; k < out.count; ++k) {
    const Point a = ring[k], b = ring[k + 1];
    const double dx = b.x - a.x, dy = b.y - a.y;
    out.lines[k] = {a, b, dx, dy, far2 * (dx * dx + dy * dy)};
  }
  return true;
}

// Whether every vertex of `ring` lies farther than `margin` from every edge of `other` that
// does not end at it (other may be ring itself). A vertex whose distance from the edge's
// line is plainly over twice the margin is far from the edge as well, and Segment_Distance
// (whose rounding error is many orders below the margin) would say so: only the vertices
// nearer than that are measured.
bool Vertices_Clear_Of_Edges(const Ring& ring, const EdgeLines& other, double margin) noexcept {
  for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
    const Point p = ring[i];
    for (std::size_t k = 0; k < other.count; ++k) {
      const EdgeLines::Line& line = other.lines[k];
      if ((p.x == line.a.x && p.y == line.a.y) || (p.x == line.b.x && p.y == line.b.y)) continue;
      const double cross = (p.x - line.a.x) * line.dy - (p.y - line.a.y) * line.dx;
      if (cross * cross > line.far2_length2) continue;
      if (!(Segment_Distance(p, line.a, line.b) > margin)) return false;
    }
  }
  return true;
}

bool Has_Repeated_Points(const Ring& ring) noexcept {
  for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
    if (ring[i].x == ring[i + 1].x && ring[i].y == ring[i + 1].y) return true;
  }
  return false;
}

// Crossing-number test; only called for points far from the boundary.
bool Inside(Point p, const Ring& ring) noexcept {
  bool inside = false;
  for (std::size_t k = 0; k + 1 < ring.size(); ++k) {
    const Point a = ring[k], b = ring[k + 1];
    if ((a.y > p.y) != (b.y > p.y) && p.x < a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y)) {
      inside = !inside;
    }
  }
  return inside;
}

// Products up to this many vertex-edge pairs are checked here; larger pairs go to the overlay,
// which answers them as fast as these checks would.
constexpr std::size_t kContainmentMaxPairs = 256;

// This thread's last two containment answers, keyed by both rings bit for bit and the scale.
// A request measures the same two blocks in up to three arrangements, the pair coming back in
// either order; comparing the rings costs a few dozen instructions, the checks a few thousand.
// The rings are small (the checks take at most 16 points a ring).
class ContainmentMemo {
 public:
  // An outline found for (b, a) is also the answer for (a, b): the inner ring lies inside the
  // outer one, clear of its edges, so the outer ring's first vertex is not inside the inner
  // ring and either order picks the same outer ring and makes the same checks. No outline
  // is answered in the order it was found in only.
  [[nodiscard]] const std::optional<Ring>* Find(const Ring& a, const Ring& b,
                                                std::int32_t scale) const noexcept {
    for (const Entry& e : entries_) {
      if (!e.kept || e.scale != scale) continue;
      if (Same_Bits(e.a, a) && Same_Bits(e.b, b)) return &e.answer;
      if (e.answer && Same_Bits(e.a, b) && Same_Bits(e.b, a)) return &e.answer;
    }
    return nullptr;
  }
  void Keep(const Ring& a, const Ring& b, std::int32_t scale, const std::optional<Ring>& answer) {
    Entry& e = entries_[next_];
    next_ = 1 - next_;
    e.a.assign(a.begin(), a.end());
    e.b.assign(b.begin(), b.end());
    e.scale = scale;
    e.answer = answer;
    e.kept = true;
  }

 private:
  struct Entry {
    Ring a, b;
    std::int32_t scale = 0;
    std::optional<Ring> answer;
    bool kept = false;
  };
  Entry entries_[2];
  std::size_t next_ = 0;
};

[[gnu::noinline]] ContainmentMemo& Thread_Containment_Memo() {
  thread_local ContainmentMemo memo;
  return memo;
}

// Containing_Outline's checks once the envelopes nest (see there).
std::optional<Ring> Nested_Outline(const Ring& a, const Ring& b, double margin) {
  const Ring* outer = nullptr;
  if (Inside(b[0], a)) {
    outer = &a;
  } else if (Inside(a[0], b)) {
    outer = &b;
  } else {
    return std::nullopt;
  }
  const Ring& inner = outer == &a ? b : a;
  // A quick rejection before the exact checks: every inner vertex inside (the first was
  // found so above, and the closing one of a valid ring repeats it).
  if (!std::all_of(inner.begin() + 1, inner.end() - 1,
                   [&](Point p) { return Inside(p, *outer); })) {
    return std::nullopt;
  }
  // No inner edge may cross an outer one (checked first: it is what rejects most pairs). The
  // outer vertices' sides of each inner edge are found once for all outer edges.
  int sides[kContainmentMaxPairs];
  for (std::size_t i = 0; i + 1 < inner.size(); ++i) {
    for (std::size_t k = 0; k < outer->size(); ++k) {
      sides[k] = Certain_Orientation(inner[i], inner[i + 1], (*outer)[k]);
    }
    for (std::size_t k = 0; k + 1 < outer->size(); ++k) {
      if (sides[k] != sides[k + 1] &&
          Certain_Orientation((*outer)[k], (*outer)[k + 1], inner[i]) !=
              Certain_Orientation((*outer)[k], (*outer)[k + 1], inner[i + 1])) {
        return std::nullopt;
      }
    }
  }
  // Every vertex far from every edge it does not end: nothing for the grid to snap.
  EdgeLines inner_lines;
  EdgeLines outer_lines;
  if (!Edge_Lines(inner, margin, inner_lines) || !Edge_Lines(*outer, margin, outer_lines) ||
      !Vertices_Clear_Of_Edges(inner, outer_lines, margin) ||
      !Vertices_Clear_Of_Edges(*outer, inner_lines, margin) ||
      !Vertices_Clear_Of_Edges(*outer, outer_lines, margin) ||
      !Vertices_Clear_Of_Edges(inner, inner_lines, margin)) {
    return std::nullopt;
  }
  Ring ring = *outer;
  const Point o = ring[0];
  double twice = 0;
  for (std::size_t i = 1; i + 1 < ring.size(); ++i) {
    twice += (ring[i].x - o.x) * (ring[i + 1].y - o.y) - (ring[i + 1].x - o.x) * (ring[i].y - o.y);
  }
  if (twice > 0) std::reverse(ring.begin(), ring.end());
  ring.erase(ring.begin());
  ring.push_back(ring.front());
  return ring;
}

}  // namespace

std::optional<Ring> Containing_Outline(const Ring& a, const Ring& b, std::int32_t scale,
                                       bool remember) {
  if (a.size() < 4 || b.size() < 4 || a.size() * b.size() > kContainmentMaxPairs ||
      a.size() * a.size() > kContainmentMaxPairs || b.size() * b.size() > kContainmentMaxPairs) {
    return std::nullopt;
  }
  if (Has_Repeated_Points(a) || Has_Repeated_Points(b)) return std::nullopt;
  const double margin = 2.0 / static_cast<double>(scale);
  // The inner ring's envelope lies within the outer's; anything else is no containment.
  const auto box = [](const Ring& r) {
    Envelope e;
    for (const Point& p : r) e.Expand(p);
    return e;
  };
  const auto within = [](const Envelope& i, const Envelope& o) {
    return o.min_x < i.min_x && i.max_x < o.max_x && o.min_y < i.min_y && i.max_y < o.max_y;
  };
  const Envelope box_a = box(a), box_b = box(b);
  if (!within(box_a, box_b) && !within(box_b, box_a)) return std::nullopt;
  if (!remember) return Nested_Outline(a, b, margin);
  ContainmentMemo& memo = Thread_Containment_Memo();
  if (const std::optional<Ring>* known = memo.Find(a, b, scale)) return *known;
  std::optional<Ring> answer = Nested_Outline(a, b, margin);
  memo.Keep(a, b, scale, answer);
  return answer;
}

}  // namespace mapengine::detail
