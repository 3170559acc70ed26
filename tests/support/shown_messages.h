// The messages shown while it lives, in order, in place of the message box; the handler set
// before it is put back at the end.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "quorvantis/areaclass.h"

namespace quorvantis::testing {

class ShownMessages {
 public:
  ShownMessages()
      : previous_(set_message_handler([this](const std::u16string& m) { list.push_back(m); })) {}
  ~ShownMessages() { set_message_handler(std::move(previous_)); }
  ShownMessages(const ShownMessages&) = delete;
  ShownMessages& operator=(const ShownMessages&) = delete;

  std::vector<std::u16string> list;

 private:
  MessageHandler previous_;
};

}  // namespace quorvantis::testing
