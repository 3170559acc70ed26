// platform/platform.h: the few operating-system services the system needs — the library's
// own directory, file deletion, the held attribute database and the message box.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "quorvantis/message_handler.h"

namespace quorvantis {

/// The directory separator of this platform ("/" here, "\" on Windows).
[[nodiscard]] std::string_view Path_Separator() noexcept;

/// The directory that holds the library's workspace, without a trailing separator: the
/// directory named by the environment variable QUORVANTIS_WORKSPACE when it is set and not
/// empty, otherwise the directory of the shared library that holds this code (of the
/// executable when the code is linked into it statically). Throws Error(Engine) when
/// neither can be found.
[[nodiscard]] std::string Library_Directory();

/// Deletes the file at `path`. Throws Error(Engine) naming the file and the reason when it
/// cannot (missing, in use, read-only directory); callers that may skip it catch.
void Delete_File(const std::string& path);

/// An attribute database held open, shared and read-write, from Open until Close (or
/// destruction). Holding it keeps the file from being replaced under the workspace.
class HeldDatabase {
 public:
  virtual ~HeldDatabase() = default;
  /// Closes it; closing a closed one does nothing.
  virtual void Close() noexcept = 0;
  [[nodiscard]] virtual bool IsOpen() const noexcept = 0;
};

/// Opens `path` shared and read-write; throws Error(Engine) naming the file and the reason.
[[nodiscard]] std::shared_ptr<HeldDatabase> Open_Held_Database(const std::string& path);

/// Shows `message` through the process-wide handler (see set_message_handler) and returns
/// once the handler has returned.
void Show_Message(const std::u16string& message);

/// How many messages this thread has shown so far.
[[nodiscard]] std::uint64_t Messages_Shown_On_This_Thread() noexcept;

/// Sees each message this thread shows before the process-wide handler does; answering true
/// takes the message, and the handler is not called. The batch runner keeps each line's
/// messages with its result this way.
struct MessageTap {
  bool (*take)(void* context, const std::u16string& message) = nullptr;
  void* context = nullptr;
};

/// Sets this thread's tap (an empty one removes it) and answers the one it replaces.
MessageTap Set_Message_Tap_On_This_Thread(MessageTap tap) noexcept;

}  // namespace quorvantis
