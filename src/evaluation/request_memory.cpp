// evaluation/request_memory.cpp: the request's memory of normalized texts and blocks read,
// and the thread's spare buffers.
#include "evaluation/request_memory.h"

#include "evaluation/options.h"
#include "platform/platform.h"
#include "projection/projection.h"
#include "workspace/module_state.h"

namespace quorvantis {
namespace measuring {

// Made on a thread's first call and kept until the thread ends, so no lock is needed.
[[gnu::noinline]] MeasuringMemo& Thread_Memo() {
  thread_local MeasuringMemo memo;
  return memo;
}

[[gnu::noinline]] SpareBuffers& Thread_Spares() {
  thread_local SpareBuffers spares;
  return spares;
}

// `count` blank block records, in the thread's spare vector when there is one.
std::vector<BlockRank> Borrow_Records(std::size_t count) {
  std::vector<BlockRank> records;
  // The swap leaves the spare empty, so a second borrowing before the return gets memory of its
  // own. The assign below then clears what the last user left.
  if (count <= SpareBuffers::kMostKept) records.swap(Thread_Spares().records);
  records.assign(count, BlockRank{});
  return records;
}

// Afterwards the caller's vector holds whatever the spare held, so it must not be read as records
// any more.
void Return_Records(std::vector<BlockRank>& records) {
  if (records.size() <= SpareBuffers::kMostKept) records.swap(Thread_Spares().records);
}

[[gnu::noinline]] PlanePointsRead& Thread_Points_Read() {
  thread_local PlanePointsRead read;
  return read;
}

std::u16string Normalized(const std::u16string& text, PlanePointsRead* read) {
  MeasuringMemo& memos = Thread_Memo();
  if (!memos.on || !Evaluation_Options().remember_normalizations) {
    return Normalize_Coor_Str(text, read);
  }
  // An answer from memory reads no points, so a null text keeps those of an earlier string from
  // being taken for this one's.
  if (read != nullptr) read->text = nullptr;
  std::int16_t& geo_input_flag = Module_State().GeoInputFlag;
  if (const NormalizedText* known = memos.normalizations.Find(
          [&](const NormalizedText& entry) { return Same_Units(entry.text, text); })) {
    // Normalizing also sets this flag and the zone, so a remembered answer has to set both again.
    geo_input_flag = known->geo_input_flag;
    Module_State().PlaneZone = known->plane_zone;
    return known->answer;
  }
  const std::uint64_t messages_before = Messages_Shown_On_This_Thread();
  std::u16string answer = Normalize_Coor_Str(text, read);
  // A text that showed a message is not kept, because answering it from memory would leave the
  // message out.
  if (Messages_Shown_On_This_Thread() == messages_before && !answer.empty() &&
      text.size() <= NormalizedText::kLongestText &&
      answer.size() <= NormalizedText::kLongestText) {
    NormalizedText& entry = memos.normalizations.Next_Slot();
    entry.text = text;
    entry.answer = answer;
    // The flag is a reference into the module state, so this stores its value after normalizing.
    entry.geo_input_flag = geo_input_flag;
    entry.plane_zone = Module_State().PlaneZone;
    entry.kept = true;
  }
  return answer;
}

}  // namespace measuring

using measuring::MeasuringMemo;
using measuring::Thread_Memo;

MeasuringMemoScope::MeasuringMemoScope() : was_on_(Thread_Memo().on) { Thread_Memo().on = true; }

MeasuringMemoScope::~MeasuringMemoScope() {
  MeasuringMemo& memo = Thread_Memo();
  memo.on = was_on_;
  // Scopes may nest: an inner one finds the memory on and leaves the entries alone, and only the
  // outermost clears them.
  if (!was_on_) {
    memo.normalizations.Clear();
    memo.blocks.Clear();
  }
}

}  // namespace quorvantis
