// evaluation/options.h: the shortcuts of measuring and arranging, switched per thread.
//
// Every answer, message, form flag and working set is the same with any of them on or off:
// each only saves work. EvaluationOptions::Reference() turns them all off; it is what the
// fast setting must agree with, bit for bit. The engine's own caches and fast paths are
// switched on its database (mapengine/options.h).
#pragma once

namespace quorvantis {

struct EvaluationOptions {
  /// Within a request, the normalizations of the last two texts that showed no message are
  /// answered again without normalizing.
  bool remember_normalizations = true;
  /// Within a request, the points of the last blocks read are taken again for a block of
  /// the same fields in the same form, and the feature last built from each lends its
  /// validity and area to the next one built from it.
  bool remember_blocks = true;
  /// A block that repeats the block before it, whose points all coincide, is not united
  /// into layer 1 again once that block's union left layer 1's rings as they were: the
  /// union's ids are handed out instead (its layer and feature are made as ever).
  bool skip_repeats = true;
  /// A request's arranging or measuring that showed no message is not done again on the same
  /// text: the alternative arrangement comes from the first arranging's ranking, and a
  /// measuring of the string just measured keeps its answer.
  bool reuse_quiet_measurings = true;
  /// The engine remembers unions for a request whose blocks stand in order already (measured
  /// as given first and last, union for union alike).
  bool union_memory_for_ordered_blocks = true;
  /// The block builder takes the points that the normalization's pass over a plane string's
  /// zones read, instead of reading the same fields again.
  bool points_from_normalization = true;
  /// Layer 1's refresh in the map form leaves the map's entry of it in place when making it
  /// anew would leave it as it is (see Refresh_Then_Create_Block_Layer).
  bool keep_unchanged_map_entry = true;

  /// Every shortcut off.
  [[nodiscard]] static constexpr EvaluationOptions Reference() noexcept {
    return {.remember_normalizations = false,
            .remember_blocks = false,
            .skip_repeats = false,
            .reuse_quiet_measurings = false,
            .union_memory_for_ordered_blocks = false,
            .points_from_normalization = false,
            .keep_unchanged_map_entry = false};
  }
};

/// The options a thread starts with: all on unless set otherwise. Set them before any other
/// thread runs (a test program's main does, to run its suite in the reference setting).
void Set_Default_Evaluation_Options(const EvaluationOptions& options) noexcept;

/// This thread's options (the defaults at first).
[[nodiscard]] const EvaluationOptions& Evaluation_Options() noexcept;

/// Sets this thread's options; answers the previous ones.
EvaluationOptions Set_Evaluation_Options(const EvaluationOptions& options) noexcept;

}  // namespace quorvantis
