// workspace/module_state.cpp: the thread's module state.
#include "workspace/module_state.h"

namespace quorvantis {

ModuleState::~ModuleState() {
  // The thread ends: write the working set back and let go of the held file.
  try {
    if (main_menu) main_menu->oSpaDB.Close();
  } catch (...) {
    // A thread's end has nobody to report to; the file stays as the last write left it.
  }
  if (HeldMdb) HeldMdb->Close();
}

ModuleState& Module_State() noexcept {
  thread_local ModuleState state;
  return state;
}

}  // namespace quorvantis
