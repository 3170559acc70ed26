// service/area_request.h: the area request — how often and in which arrangements a
// coordinate string is measured, and which result is answered.
#pragma once
#include <cstdint>
#include <string>

namespace quorvantis {

/// The region's area in square kilometres: one measurement for a string of at most one
/// block (by Count_Blocks); for more, the largest of the measurements of the descending
/// arrangement (or the string itself), the alternative arrangement, and the string as
/// written. Failures propagate; the string is only read.
double Area_Calculate_CK(const std::u16string& Coor_Str);
/// As above, with Count_Blocks(Coor_Str) already known.
double Area_Calculate_CK(const std::u16string& Coor_Str, std::int16_t count);

/// While one lives on a thread, the engine remembers the unions of that thread's requests'
/// measuring of the string as written (when its options let it), so that a union of the
/// same blocks in the same order right after the request is answered from that memory: the
/// region model unites the blocks so. The answers are the same with it and without.
class WrittenUnionsRemembered {
 public:
  WrittenUnionsRemembered();
  ~WrittenUnionsRemembered();
  WrittenUnionsRemembered(const WrittenUnionsRemembered&) = delete;
  WrittenUnionsRemembered& operator=(const WrittenUnionsRemembered&) = delete;

 private:
  bool before_;
};

}  // namespace quorvantis
