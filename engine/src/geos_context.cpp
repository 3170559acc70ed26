// geos_context.cpp: one GEOS context per thread.
#include "geos_context.h"

#include <string>

#include "mapengine/mapengine.h"

namespace mapengine::detail {
namespace {

// The handle is a plain pointer (never destroyed as a thread_local object, so it is usable
// from other thread_local destructors); a guard finishes it when the thread ends.
thread_local GEOSContextHandle_t t_geos = nullptr;
thread_local std::string* t_geos_error = nullptr;

void Keep_Geos_Message(const char* message, void* /*userdata*/) {
  if (t_geos_error != nullptr) *t_geos_error = message != nullptr ? message : "";
}

struct GeosGuard {
  std::string last_error;
  ~GeosGuard() {
    if (t_geos != nullptr) GEOS_finish_r(t_geos);
    t_geos = nullptr;
    t_geos_error = nullptr;
  }
};

}  // namespace

GEOSContextHandle_t Geos() {
  if (t_geos == nullptr) {
    thread_local GeosGuard guard;
    t_geos = GEOS_init_r();
    if (t_geos == nullptr) throw Error("cannot start the geometry library (GEOS)");
    t_geos_error = &guard.last_error;
    GEOSContext_setErrorMessageHandler_r(t_geos, Keep_Geos_Message, nullptr);
  }
  return t_geos;
}

[[noreturn]] void Geos_Failed(const char* what) {
  std::string message = std::string("geometry library failed to ") + what;
  if (t_geos_error != nullptr && !t_geos_error->empty()) message += ": " + *t_geos_error;
  throw Error(message);
}

}  // namespace mapengine::detail
