// mapengine/options.h: the engine's caches and fast paths, switched on a database.
//
// Every answer, message and stored ring is the same with any of them on or off: each only
// saves work. Options::Reference() turns them all off; it is what the fast setting must agree
// with, bit for bit.
#pragma once

#include <cstddef>

#include "mapengine/mapengine.h"

namespace mapengine {

struct Options {
  /// A single ring is certified valid or invalid by exact-sign orientation tests where they
  /// can tell (every edge pair of a small ring; a long ring star-shaped about its vertices'
  /// mean); off: GEOS decides every polygon.
  bool validity_fast_paths = true;
  /// Two valid single-ring polygons of which one lies more than two grid steps inside the
  /// other unite to the outer ring as GEOS's overlay orders it, without an overlay; off, GEOS
  /// overlays such a pair.
  bool containment_shortcut = true;
  /// The containment shortcut keeps this thread's last two answers.
  bool containment_memory = true;
  /// Overlays are remembered for the working set, keyed by their exact inputs; the same
  /// union asked again is answered without computing it.
  bool union_memory = true;
  /// Lend_Measures passes what one feature worked out to another of the same rings.
  bool measure_lending = true;
  /// A layer whose polygons are valid and meet one another nowhere (not even their
  /// envelopes) keeps them as they are in a union with polygons whose envelopes meet none of
  /// theirs: only the new polygons are united, as the whole union would unite them.
  bool apart_unions = true;
  /// The polygons this thread has had to make valid are remembered by their exact rings, with
  /// their crossings and valid forms: the same self-crossing block made valid again (for its
  /// area and its union, in the arranging and in each measuring) is answered from memory.
  bool mending_memory = true;

  /// The guard on self-crossing polygons, the same in every setting: a polygon whose edges
  /// cross one another more than this many times is refused (an Error naming the count) when
  /// it has to be made valid, for its valid form is a patchwork of about as many pieces,
  /// whose making costs the square of their number. Real blocks cross themselves a few times
  /// at most.
  std::size_t most_self_crossings = kMostSelfCrossings;
  static constexpr std::size_t kMostSelfCrossings = 1000;

  /// The guards on the validity test and on the making valid, the same in every setting.
  /// Each costs GEOS about as many steps as the polygon's pairs of edges whose ranges
  /// overlap on the axis where fewer do (its monotone chains, halved level by level, meet in
  /// at most as many pairs): some 50 ns a pair to test, 0.9 µs to make valid (twice that in
  /// the reference setting), so about 0.15 s and 0.13 s at these limits. Past them the polygon is
  /// refused (an Error naming the count) before either. Real blocks have a few such pairs per edge,
  /// the thousand points of a zig-zag strip 120 000; a comb of 870 long teeth leaning at 45 degrees
  /// has three million.
  std::size_t most_tested_edge_pairs = kMostTestedEdgePairs;
  static constexpr std::size_t kMostTestedEdgePairs = 3'000'000;
  std::size_t most_mended_edge_pairs = kMostMendedEdgePairs;
  static constexpr std::size_t kMostMendedEdgePairs = 140'000;

  /// The budget of one measuring (see MeasuringBudget), the same in every setting. The
  /// polygons charged to it weigh 1 + their crossings each (up to most_self_crossings + 1),
  /// together at most this: each costs a make-valid, about 0.3 s at the guard's 1 000.
  std::size_t most_mending_weight = kMostMendingWeight;
  static constexpr std::size_t kMostMendingWeight = 1500;
  /// The unions of one measuring that the grid union cannot take by their size (more than
  /// four polygons, an invalid one, more than 4 096 edges or 2 048 crossings between them)
  /// go to GEOS's overlay, which costs about 30 µs per edge or crossing: their edges and
  /// crossings together at most this.
  std::size_t most_overlay_size = kMostOverlaySize;
  static constexpr std::size_t kMostOverlaySize = 16384;
  /// The validity tests and makings valid of one measuring, which the measurings of a
  /// request repeat: every block charged to it weighs its pairs of edges whose ranges overlap
  /// (as the guards count them; all e(e - 1)/2 pairs of its e edges, uncounted, where those
  /// are at most kUncountedEdgePairs), 1 + kMendedPairWeight times as much when it is first
  /// made valid, together at most this: one block at either guard. The measurings of a
  /// string out of order test each block about four times in the reference setting: 1.1 s.
  std::size_t most_validity_weight = kMostValidityWeight;
  static constexpr std::size_t kMostValidityWeight = 3'000'000;
  static constexpr std::size_t kUncountedEdgePairs = 20'000;
  static constexpr std::size_t kMendedPairWeight = 20;

  /// Every cache and fast path off.
  [[nodiscard]] static constexpr Options Reference() noexcept {
    return {.validity_fast_paths = false,
            .containment_shortcut = false,
            .containment_memory = false,
            .union_memory = false,
            .measure_lending = false,
            .apart_unions = false,
            .mending_memory = false};
  }
};

/// The budget of one measuring, a fold of blocks into one layer, while this object lives:
/// what the measuring makes valid (Charge_Mending, for each block it measures) and what its
/// unions into a layer overlay beyond the grid union's range (charged by Layer::UnionWith),
/// each against its limit in the options. What it counts is fixed by the blocks and the
/// fold — each block once, each union's operands — never by the work that caches and fast
/// paths save, so every setting answers alike, an error included. Past a limit the charge
/// throws TooComplexError saying what went past which limit.
class MeasuringBudget {
 public:
  explicit MeasuringBudget(Database& db);
  ~MeasuringBudget();
  MeasuringBudget(const MeasuringBudget&) = delete;
  MeasuringBudget& operator=(const MeasuringBudget&) = delete;
  /// Charges the making valid of `feature`'s polygon: nothing when it is valid or has
  /// fewer than three distinct points.
  void Charge_Mending(const Feature& feature);

 private:
  Database& db_;
};

/// The options a database starts with: all on unless set otherwise. Set them before any
/// other thread runs (a test program's main does, to run its suite in the reference
/// setting); databases created before keep theirs.
void Set_Default_Options(const Options& options) noexcept;
[[nodiscard]] const Options& Default_Options() noexcept;

/// The options of `db` (the defaults at first); open and close keep them. Features already stored
/// follow the new options from then on.
void Set_Options(Database& db, const Options& options) noexcept;
[[nodiscard]] const Options& Options_Of(const Database& db) noexcept;

/// Gives `to` what `from` has worked out of its polygon (its validity and area) when both
/// hold the same rings, bit for bit, in the same coordinate mode: those are functions of the
/// rings and the mode alone. Answers whether anything was lent; nothing is when `db`'s
/// measure_lending is off. Either feature may have been deleted since.
bool Lend_Measures(const Database& db, const Feature& from, const Feature& to) noexcept;

}  // namespace mapengine
