// cli/build_parts.h: the parts of the tool a build can leave out: the GIS commands (CMake's
// QV_WITH_GIS; GDAL: `export`, `encode`, `overlaps -o`) and `serve` (QV_WITH_SERVE;
// cpp-httplib). A command of a part left out is parsed as always, then fails with exit 2:
// it never answers as if it had done its work.
#pragma once
#include <string>

namespace qvcli {

inline constexpr bool kWithGis = QV_WITH_GIS != 0;
inline constexpr bool kWithServe = QV_WITH_SERVE != 0;

/// "this build of quorvantis has no GIS support: ...", the reason a GIS command fails.
std::string No_Gis_Support();

/// Says on standard error that `command` needs the GIS support this build lacks; answers the
/// exit status, 2.
int Refuse_Without_Gis(const char* command);

}  // namespace qvcli
