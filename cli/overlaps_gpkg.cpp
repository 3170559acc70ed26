// cli/overlaps_gpkg.cpp: the GeoPackage of shared areas, through GDAL/OGR.
#include "overlaps_gpkg.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <cstdio>
#include <memory>

namespace qvcli {
namespace {

constexpr int kCgcs2000Geographic = 4490;

std::string Last_Gdal_Error() {
  const char* message = CPLGetLastErrorMsg();
  return message != nullptr && *message != '\0' ? message : "GDAL gave no reason";
}

OGRGeometryH Multipolygon_Of(const std::vector<quorvantis::GeoPolygon>& polygons) {
  OGRGeometryH multi = OGR_G_CreateGeometry(wkbMultiPolygon);
  for (const quorvantis::GeoPolygon& polygon : polygons) {
    OGRGeometryH poly = OGR_G_CreateGeometry(wkbPolygon);
    for (const std::vector<quorvantis::GeoPoint>& ring : polygon) {
      OGRGeometryH r = OGR_G_CreateGeometry(wkbLinearRing);
      for (const quorvantis::GeoPoint& p : ring) {
        // GeoPackage stores x = longitude, y = latitude.
        OGR_G_AddPoint_2D(r, p.longitude_deg, p.latitude_deg);
      }
      OGR_G_AddGeometryDirectly(poly, r);
    }
    OGR_G_AddGeometryDirectly(multi, poly);
  }
  return multi;
}

}  // namespace

bool Write_Overlaps_Gpkg(const std::string& path, const std::vector<SharedArea>& areas,
                         std::string& error) {
  GDALAllRegister();
  GDALDriverH driver = GDALGetDriverByName("GPKG");
  if (driver == nullptr) {
    error = "GDAL has no GeoPackage driver";
    return false;
  }
  std::remove(path.c_str());
  const auto close = [](GDALDatasetH ds) {
    if (ds != nullptr) GDALClose(ds);
  };
  std::unique_ptr<void, decltype(close)> ds(
      GDALCreate(driver, path.c_str(), 0, 0, 0, GDT_Unknown, nullptr), close);
  if (!ds) {
    error = "cannot create " + path + ": " + Last_Gdal_Error();
    return false;
  }
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(srs, kCgcs2000Geographic);
  OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
  OGRLayerH layer = GDALDatasetCreateLayer(ds.get(), "overlaps", srs, wkbMultiPolygon, nullptr);
  OSRRelease(srs);
  if (layer == nullptr) {
    error = "cannot create the layer in " + path + ": " + Last_Gdal_Error();
    return false;
  }
  const struct {
    const char* name;
    OGRFieldType type;
  } fields[] = {{"first", OFTString},
                {"second", OFTString},
                {"area_m2", OFTReal},
                {"first_share", OFTReal},
                {"second_share", OFTReal}};
  for (const auto& f : fields) {
    OGRFieldDefnH defn = OGR_Fld_Create(f.name, f.type);
    const OGRErr err = OGR_L_CreateField(layer, defn, TRUE);
    OGR_Fld_Destroy(defn);
    if (err != OGRERR_NONE) {
      error = std::string("cannot add the field ") + f.name + ": " + Last_Gdal_Error();
      return false;
    }
  }
  if (OGR_L_StartTransaction(layer) != OGRERR_NONE) {
    error = "cannot write " + path + ": " + Last_Gdal_Error();
    return false;
  }
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
  for (const SharedArea& a : areas) {
    OGRFeatureH feature = OGR_F_Create(defn);
    OGR_F_SetFieldString(feature, 0, a.first.c_str());
    OGR_F_SetFieldString(feature, 1, a.second.c_str());
    OGR_F_SetFieldDouble(feature, 2, a.area_m2);
    OGR_F_SetFieldDouble(feature, 3, a.first_share);
    OGR_F_SetFieldDouble(feature, 4, a.second_share);
    if (a.shape != nullptr) OGR_F_SetGeometryDirectly(feature, Multipolygon_Of(*a.shape));
    const OGRErr err = OGR_L_CreateFeature(layer, feature);
    OGR_F_Destroy(feature);
    if (err != OGRERR_NONE) {
      error = "cannot write a shared area to " + path + ": " + Last_Gdal_Error();
      return false;
    }
  }
  if (OGR_L_CommitTransaction(layer) != OGRERR_NONE) {
    error = "cannot write " + path + ": " + Last_Gdal_Error();
    return false;
  }
  GDALDatasetH raw = ds.release();
  GDALClose(raw);
  return true;
}

}  // namespace qvcli
