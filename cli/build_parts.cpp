// cli/build_parts.cpp: what answers for the parts a build left out (build_parts.h).
#include "build_parts.h"

#include <iostream>

#include "overlaps_gpkg.h"
#include "serve_command.h"

namespace qvcli {

std::string No_Gis_Support() {
  return "this build of quorvantis has no GIS support: it was configured without GDAL "
         "(-DQV_WITH_GIS=OFF)";
}

// Only reports and returns 2; the caller has to pass that status on for the command to end with
// it.
int Refuse_Without_Gis(const char* command) {
  std::cerr << "quorvantis " << command << ": " << No_Gis_Support() << '\n';
  return 2;
}

#if !QV_WITH_GIS
// Takes the place of the GDAL writer so that callers link unchanged: they get false and the reason
// in `error`, and no file is touched.
bool Write_Overlaps_Gpkg(const std::string& /*path*/, const std::vector<SharedArea>& /*areas*/,
                         std::string& error) {
  error = No_Gis_Support();
  return false;
}
#endif

#if !QV_WITH_SERVE
int Run_Serve(const ServeOptions& /*options*/) {
  std::cerr << "quorvantis serve: this build of quorvantis has no HTTP server: it was "
               "configured without cpp-httplib (-DQV_WITH_SERVE=OFF)\n";
  return 2;
}
#endif

}  // namespace qvcli
