// cli/overlaps_gpkg.h: the shared areas of `quorvantis overlaps` as a GeoPackage layer, so
// the conflicts can be seen on a map.
#pragma once
#include <string>
#include <vector>

#include "quorvantis/region.h"

namespace qvcli {

struct SharedArea {
  std::string first;
  std::string second;
  double area_m2 = 0;
  double first_share = 0;
  double second_share = 0;
  const std::vector<quorvantis::GeoPolygon>* shape = nullptr;
};

/// Writes `areas` to the GeoPackage `path` (replaced when it exists) as the layer
/// "overlaps": multipolygons in longitude and latitude on CGCS2000 (EPSG:4490) with the
/// fields first, second, area_m2, first_share, second_share. False, with `error` set, when
/// GDAL cannot write it.
bool Write_Overlaps_Gpkg(const std::string& path, const std::vector<SharedArea>& areas,
                         std::string& error);

}  // namespace qvcli
