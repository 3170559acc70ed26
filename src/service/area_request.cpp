// service/area_request.cpp: the area request.
#include "service/area_request.h"

#include <optional>

#include "coortext/coor_string.h"
#include "evaluation/evaluation.h"
#include "evaluation/options.h"
#include "mapengine/options.h"
#include "platform/platform.h"
#include "workspace/forms.h"

namespace quorvantis {
namespace {

thread_local bool t_remember_written_unions = false;

// For the span of one request, the engine remembers unions only when `on` and its options
// let it; its options are put back afterwards.
class UnionMemoryScope {
 public:
  UnionMemoryScope(mapengine::Database& db, bool on, const mapengine::Options& base)
      : db_(db), before_(mapengine::Options_Of(db)) {
    mapengine::Options options = before_;
    options.union_memory = base.union_memory && on;
    mapengine::Set_Options(db_, options);
  }
  UnionMemoryScope(mapengine::Database& db, bool on)
      : UnionMemoryScope(db, on, mapengine::Options_Of(db)) {}
  ~UnionMemoryScope() { mapengine::Set_Options(db_, before_); }
  UnionMemoryScope(const UnionMemoryScope&) = delete;
  UnionMemoryScope& operator=(const UnionMemoryScope&) = delete;

 private:
  mapengine::Database& db_;
  const mapengine::Options before_;
};

// The ids a step takes: those handed out from construction to Since().
class IdsTaken {
 public:
  explicit IdsTaken(const mapengine::Database& db) : db_(db), before_(db.IdsHandedOutSoFar()) {}
  [[nodiscard]] mapengine::Database::IdsHandedOut Since() const {
    const mapengine::Database::IdsHandedOut now = db_.IdsHandedOutSoFar();
    return {now.layers - before_.layers, now.features - before_.features};
  }

 private:
  const mapengine::Database& db_;
  const mapengine::Database::IdsHandedOut before_;
};

}  // namespace

WrittenUnionsRemembered::WrittenUnionsRemembered() : before_(t_remember_written_unions) {
  t_remember_written_unions = true;
}

WrittenUnionsRemembered::~WrittenUnionsRemembered() { t_remember_written_unions = before_; }

double Area_Calculate_CK(const std::u16string& Coor_Str) {
  return Area_Calculate_CK(Coor_Str, Count_Blocks(Coor_Str));
}

double Area_Calculate_CK(const std::u16string& Coor_Str, std::int16_t count) {
  constexpr double kSquareMetresPerKm2 = 1000000;
  if (count <= 1) return Blocks_Area(Coor_Str) / kSquareMetresPerKm2;
  const MeasuringMemoScope memo;
  const EvaluationOptions& options = Evaluation_Options();
  // A step that showed no message would show none when done again on the same text, and
  // leave nothing the measurings after it do not overwrite: such repeats are answered from
  // the first time.
  const auto quiet_since = [&options](std::uint64_t messages_before) {
    return options.reuse_quiet_measurings && Messages_Shown_On_This_Thread() == messages_before;
  };
  mapengine::Database& db = MAINMENU().oSpaDB;
  const std::uint64_t messages_before_arranging = Messages_Shown_On_This_Thread();
  BlockRanking ranking;
  const IdsTaken arranging_ids(db);
  const std::u16string arranged = Order_Blocks_Desc(Coor_Str, &ranking);
  const mapengine::Database::IdsHandedOut arranging_took = arranging_ids.Since();
  // The alternative arranging measures the same text alike: its string comes from the first
  // arranging's measuring, and the ids it would take are handed out.
  const bool arranging_quiet = quiet_since(messages_before_arranging);
  const std::u16string& candidate = arranged.empty() ? Coor_Str : arranged;
  // Blocks already in order are measured as given first and last, union for union alike:
  // the engine remembers the unions then. Otherwise hardly any union repeats, and
  // remembering them all would cost more than it saves.
  const mapengine::Options engine_options =
      t_remember_written_unions ? mapengine::Options_Of(db) : mapengine::Options{};
  const UnionMemoryScope memory(db, options.union_memory_for_ordered_blocks && arranged.empty());
  const std::uint64_t messages_before = Messages_Shown_On_This_Thread();
  const IdsTaken measuring_ids(db);
  double best = Blocks_Area(candidate, /*arranged=*/true) / kSquareMetresPerKm2;
  const mapengine::Database::IdsHandedOut measuring_took = measuring_ids.Since();
  const bool measuring_quiet = quiet_since(messages_before);
  // Strict comparisons: on a tie the earlier measurement stays. Blocks out of order arrange
  // alike both ways; measuring that string again would give the same answer and take as many
  // ids: skipped when quiet, its ids handed out.
  std::u16string alternative;
  if (arranging_quiet) {
    alternative = Order_Blocks_Alt(ranking);
    db.HandOutIds(arranging_took.layers, arranging_took.features);
  } else {
    alternative = Order_Blocks_Alt(Coor_Str);
  }
  if (measuring_quiet && alternative == candidate) {
    db.HandOutIds(measuring_took.layers, measuring_took.features);
  } else {
    const double value = Blocks_Area(alternative, /*arranged=*/true) / kSquareMetresPerKm2;
    if (value > best) best = value;
  }
  std::optional<UnionMemoryScope> written;
  if (t_remember_written_unions) written.emplace(MAINMENU().oSpaDB, true, engine_options);
  const double value = Blocks_Area(Coor_Str, /*arranged=*/true) / kSquareMetresPerKm2;
  if (value > best) best = value;
  return best;
}

}  // namespace quorvantis
