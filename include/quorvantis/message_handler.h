// quorvantis/message_handler.h: where the one message the library shows goes.
#pragma once
#include <functional>
#include <string>

#include "quorvantis/export.h"

namespace quorvantis {

/// Receives the one message the library shows, "坐标数据存在不闭合图形!" (the coordinate
/// data hold a figure that is not closed). Called on the thread of the request; the request
/// goes on when the handler returns.
using MessageHandler = std::function<void(const std::u16string& message)>;

/// Sets the process-wide message handler and answers the previous one. An empty handler
/// restores the default, which writes the message as one line to standard error.
QV_API MessageHandler set_message_handler(MessageHandler handler);

}  // namespace quorvantis
