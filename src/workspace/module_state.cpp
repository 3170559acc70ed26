// workspace/module_state.cpp: the thread's module state.
#include "workspace/module_state.h"

namespace quorvantis {
namespace {

// Trivially destructible, so it can still be read after the state itself has gone.
thread_local bool t_state_destroyed = false;

}  // namespace

ModuleState::~ModuleState() {
  // The thread ends: write the working set back and let go of the held file.
  try {
    if (main_menu) main_menu->oSpaDB.Close();
  } catch (...) {
    // A thread's end has nobody to report to; the file stays as the last write left it.
  }
  if (HeldMdb) HeldMdb->Close();
  t_state_destroyed = true;
}

bool Module_State_Alive() noexcept { return !t_state_destroyed; }

ModuleState& Module_State() noexcept {
  thread_local ModuleState state;
  return state;
}

}  // namespace quorvantis
