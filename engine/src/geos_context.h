// geos_context.h: the GEOS context of this thread, its failures, and owned geometries.
#pragma once

#define GEOS_USE_ONLY_R_API
#include <geos_c.h>

#include <memory>

namespace mapengine::detail {

// This thread's GEOS context, started at the first call; throws Error when GEOS cannot start.
GEOSContextHandle_t Geos();

// Throws Error naming what failed and GEOS's last message on this thread.
[[noreturn]] void Geos_Failed(const char* what);

struct GeomDeleter {
  void operator()(GEOSGeometry* g) const noexcept {
    if (g != nullptr) GEOSGeom_destroy_r(Geos(), g);
  }
};
using GeomPtr = std::unique_ptr<GEOSGeometry, GeomDeleter>;

}  // namespace mapengine::detail
