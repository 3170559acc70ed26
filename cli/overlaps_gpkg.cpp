// cli/overlaps_gpkg.cpp: the GeoPackage of shared areas, through GDAL/OGR.
#include "overlaps_gpkg.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <dlfcn.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <cstdio>
#include <memory>

namespace qvcli {
namespace {

// GDAL is loaded when a GeoPackage is asked for, not with every start of the tool: its many
// libraries would add tens of milliseconds to each `quorvantis area`.
struct GdalApi {
  // decltype takes only the type from the GDAL headers and does not use the function itself, so
  // the program gains no link dependency on the library. Each member needs its matching lookup in
  // Load_Gdal: one added without it stays null and crashes at its first call.
  decltype(&::GDALAllRegister) GDALAllRegister = nullptr;
  decltype(&::GDALGetDriverByName) GDALGetDriverByName = nullptr;
  decltype(&::GDALCreate) GDALCreate = nullptr;
  decltype(&::GDALClose) GDALClose = nullptr;
  decltype(&::CPLGetLastErrorMsg) CPLGetLastErrorMsg = nullptr;
  decltype(&::OSRNewSpatialReference) OSRNewSpatialReference = nullptr;
  decltype(&::OSRImportFromEPSG) OSRImportFromEPSG = nullptr;
  decltype(&::OSRSetAxisMappingStrategy) OSRSetAxisMappingStrategy = nullptr;
  decltype(&::OSRRelease) OSRRelease = nullptr;
  decltype(&::GDALDatasetCreateLayer) GDALDatasetCreateLayer = nullptr;
  decltype(&::OGR_Fld_Create) OGR_Fld_Create = nullptr;
  decltype(&::OGR_L_CreateField) OGR_L_CreateField = nullptr;
  decltype(&::OGR_Fld_Destroy) OGR_Fld_Destroy = nullptr;
  decltype(&::OGR_L_StartTransaction) OGR_L_StartTransaction = nullptr;
  decltype(&::OGR_L_GetLayerDefn) OGR_L_GetLayerDefn = nullptr;
  decltype(&::OGR_F_Create) OGR_F_Create = nullptr;
  decltype(&::OGR_F_SetFieldString) OGR_F_SetFieldString = nullptr;
  decltype(&::OGR_F_SetFieldDouble) OGR_F_SetFieldDouble = nullptr;
  decltype(&::OGR_G_CreateGeometry) OGR_G_CreateGeometry = nullptr;
  decltype(&::OGR_G_AddPoint_2D) OGR_G_AddPoint_2D = nullptr;
  decltype(&::OGR_G_AddGeometryDirectly) OGR_G_AddGeometryDirectly = nullptr;
  decltype(&::OGR_F_SetGeometryDirectly) OGR_F_SetGeometryDirectly = nullptr;
  decltype(&::OGR_L_CreateFeature) OGR_L_CreateFeature = nullptr;
  decltype(&::OGR_F_Destroy) OGR_F_Destroy = nullptr;
  decltype(&::OGR_L_CommitTransaction) OGR_L_CommitTransaction = nullptr;
};

// Answers the table of GDAL functions, or null with `error` set. The work is done on the first
// call only, and later calls reuse its outcome, a failure included: a library that could not be
// loaded is not tried again in the same process.
const GdalApi* Load_Gdal(std::string& error) {
  static GdalApi api;
  // The initialiser of a local static runs once, even when several threads arrive together, so
  // `api` is completely filled before any caller gets past this statement.
  static const bool loaded = [] {
    // RTLD_NOW resolves the library's symbols at once, so a missing dependency shows here and not
    // in the middle of writing. RTLD_LOCAL keeps its symbols from serving libraries loaded later.
    // The handle is not closed, as the pointers below are valid only while the library stays
    // loaded.
    void* handle = dlopen(QV_GDAL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    bool ok = true;
    api.GDALAllRegister =
        reinterpret_cast<decltype(&::GDALAllRegister)>(dlsym(handle, "GDALAllRegister"));
    // One missing function makes the whole load fail. `ok` cannot turn true again, so the lookups
    // after a miss still run but do not change the outcome.
    ok = ok && api.GDALAllRegister != nullptr;
    api.GDALGetDriverByName =
        reinterpret_cast<decltype(&::GDALGetDriverByName)>(dlsym(handle, "GDALGetDriverByName"));
    ok = ok && api.GDALGetDriverByName != nullptr;
    api.GDALCreate = reinterpret_cast<decltype(&::GDALCreate)>(dlsym(handle, "GDALCreate"));
    ok = ok && api.GDALCreate != nullptr;
    api.GDALClose = reinterpret_cast<decltype(&::GDALClose)>(dlsym(handle, "GDALClose"));
    ok = ok && api.GDALClose != nullptr;
    api.CPLGetLastErrorMsg =
        reinterpret_cast<decltype(&::CPLGetLastErrorMsg)>(dlsym(handle, "CPLGetLastErrorMsg"));
    ok = ok && api.CPLGetLastErrorMsg != nullptr;
    api.OSRNewSpatialReference = reinterpret_cast<decltype(&::OSRNewSpatialReference)>(
        dlsym(handle, "OSRNewSpatialReference"));
    ok = ok && api.OSRNewSpatialReference != nullptr;
    api.OSRImportFromEPSG =
        reinterpret_cast<decltype(&::OSRImportFromEPSG)>(dlsym(handle, "OSRImportFromEPSG"));
    ok = ok && api.OSRImportFromEPSG != nullptr;
    api.OSRSetAxisMappingStrategy = reinterpret_cast<decltype(&::OSRSetAxisMappingStrategy)>(
        dlsym(handle, "OSRSetAxisMappingStrategy"));
    ok = ok && api.OSRSetAxisMappingStrategy != nullptr;
    api.OSRRelease = reinterpret_cast<decltype(&::OSRRelease)>(dlsym(handle, "OSRRelease"));
    ok = ok && api.OSRRelease != nullptr;
    api.GDALDatasetCreateLayer = reinterpret_cast<decltype(&::GDALDatasetCreateLayer)>(
        dlsym(handle, "GDALDatasetCreateLayer"));
    ok = ok && api.GDALDatasetCreateLayer != nullptr;
    api.OGR_Fld_Create =
        reinterpret_cast<decltype(&::OGR_Fld_Create)>(dlsym(handle, "OGR_Fld_Create"));
    ok = ok && api.OGR_Fld_Create != nullptr;
    api.OGR_L_CreateField =
        reinterpret_cast<decltype(&::OGR_L_CreateField)>(dlsym(handle, "OGR_L_CreateField"));
    ok = ok && api.OGR_L_CreateField != nullptr;
    api.OGR_Fld_Destroy =
        reinterpret_cast<decltype(&::OGR_Fld_Destroy)>(dlsym(handle, "OGR_Fld_Destroy"));
    ok = ok && api.OGR_Fld_Destroy != nullptr;
    api.OGR_L_StartTransaction = reinterpret_cast<decltype(&::OGR_L_StartTransaction)>(
        dlsym(handle, "OGR_L_StartTransaction"));
    ok = ok && api.OGR_L_StartTransaction != nullptr;
    api.OGR_L_GetLayerDefn =
        reinterpret_cast<decltype(&::OGR_L_GetLayerDefn)>(dlsym(handle, "OGR_L_GetLayerDefn"));
    ok = ok && api.OGR_L_GetLayerDefn != nullptr;
    api.OGR_F_Create = reinterpret_cast<decltype(&::OGR_F_Create)>(dlsym(handle, "OGR_F_Create"));
    ok = ok && api.OGR_F_Create != nullptr;
    api.OGR_F_SetFieldString =
        reinterpret_cast<decltype(&::OGR_F_SetFieldString)>(dlsym(handle, "OGR_F_SetFieldString"));
    ok = ok && api.OGR_F_SetFieldString != nullptr;
    api.OGR_F_SetFieldDouble =
        reinterpret_cast<decltype(&::OGR_F_SetFieldDouble)>(dlsym(handle, "OGR_F_SetFieldDouble"));
    ok = ok && api.OGR_F_SetFieldDouble != nullptr;
    api.OGR_G_CreateGeometry =
        reinterpret_cast<decltype(&::OGR_G_CreateGeometry)>(dlsym(handle, "OGR_G_CreateGeometry"));
    ok = ok && api.OGR_G_CreateGeometry != nullptr;
    api.OGR_G_AddPoint_2D =
        reinterpret_cast<decltype(&::OGR_G_AddPoint_2D)>(dlsym(handle, "OGR_G_AddPoint_2D"));
    ok = ok && api.OGR_G_AddPoint_2D != nullptr;
    api.OGR_G_AddGeometryDirectly = reinterpret_cast<decltype(&::OGR_G_AddGeometryDirectly)>(
        dlsym(handle, "OGR_G_AddGeometryDirectly"));
    ok = ok && api.OGR_G_AddGeometryDirectly != nullptr;
    api.OGR_F_SetGeometryDirectly = reinterpret_cast<decltype(&::OGR_F_SetGeometryDirectly)>(
        dlsym(handle, "OGR_F_SetGeometryDirectly"));
    ok = ok && api.OGR_F_SetGeometryDirectly != nullptr;
    api.OGR_L_CreateFeature =
        reinterpret_cast<decltype(&::OGR_L_CreateFeature)>(dlsym(handle, "OGR_L_CreateFeature"));
    ok = ok && api.OGR_L_CreateFeature != nullptr;
    api.OGR_F_Destroy =
        reinterpret_cast<decltype(&::OGR_F_Destroy)>(dlsym(handle, "OGR_F_Destroy"));
    ok = ok && api.OGR_F_Destroy != nullptr;
    api.OGR_L_CommitTransaction = reinterpret_cast<decltype(&::OGR_L_CommitTransaction)>(
        dlsym(handle, "OGR_L_CommitTransaction"));
    ok = ok && api.OGR_L_CommitTransaction != nullptr;
    return ok;
  }();
  // The message is the same whether the library was not found or lacks one of the functions.
  if (!loaded) {
    error = std::string("cannot load GDAL (") + QV_GDAL_LIBRARY + ")";
    return nullptr;
  }
  return &api;
}

// Set by Write_Overlaps_Gpkg before it uses anything else. Api() dereferences it without a test,
// so the helpers below may run only after a successful Load_Gdal.
const GdalApi* g_gdal = nullptr;
const GdalApi& Api() { return *g_gdal; }

}  // namespace

namespace {

// The EPSG code of CGCS2000 as longitude and latitude in degrees, which is what the points of the
// shapes hold.
constexpr int kCgcs2000Geographic = 4490;

// Copies the text into a string, because GDAL keeps it in a buffer that its next error overwrites.
// Call it soon after the failed call.
std::string Last_Gdal_Error() {
  const char* message = Api().CPLGetLastErrorMsg();
  return message != nullptr && *message != '\0' ? message : "GDAL gave no reason";
}

// Builds the geometry from the inside out: points into rings, rings into a polygon, polygons into
// the result. The caller owns what is returned and has to pass it on or destroy it. An empty list
// gives an empty multipolygon.
OGRGeometryH Multipolygon_Of(const std::vector<quorvantis::GeoPolygon>& polygons) {
  OGRGeometryH multi = Api().OGR_G_CreateGeometry(wkbMultiPolygon);
  for (const quorvantis::GeoPolygon& polygon : polygons) {
    OGRGeometryH poly = Api().OGR_G_CreateGeometry(wkbPolygon);
    // OGR takes the first ring added to a polygon as its outer boundary and the later ones as
    // holes, so the order of the rings has to be kept.
    for (const std::vector<quorvantis::GeoPoint>& ring : polygon) {
      OGRGeometryH r = Api().OGR_G_CreateGeometry(wkbLinearRing);
      for (const quorvantis::GeoPoint& p : ring) {
        // GeoPackage stores x = longitude, y = latitude.
        Api().OGR_G_AddPoint_2D(r, p.longitude_deg, p.latitude_deg);
      }
      // The "Directly" calls hand the child over to its parent, so neither `r` nor `poly` is
      // destroyed here; doing so would free it twice.
      Api().OGR_G_AddGeometryDirectly(poly, r);
    }
    Api().OGR_G_AddGeometryDirectly(multi, poly);
  }
  return multi;
}

}  // namespace

// Writes one row per shared area and answers false with `error` set on a failure it detects. The
// `shape` pointers are only borrowed: Run_Overlaps points them into its result, which has to
// outlive this call. With no areas the file still gets its layer and fields, just no rows.
bool Write_Overlaps_Gpkg(const std::string& path, const std::vector<SharedArea>& areas,
                         std::string& error) {
  g_gdal = Load_Gdal(error);
  if (g_gdal == nullptr) return false;
  // Drivers can be found by name only once they are registered; without this call the lookup of
  // "GPKG" would give null.
  Api().GDALAllRegister();
  GDALDriverH driver = Api().GDALGetDriverByName("GPKG");
  if (driver == nullptr) {
    error = "GDAL has no GeoPackage driver";
    return false;
  }
  // Clears away a file from an earlier run, so that the new one holds this run's areas only. The
  // result is not looked at, since usually there is nothing to remove.
  std::remove(path.c_str());
  const auto close = [](GDALDatasetH ds) {
    if (ds != nullptr) Api().GDALClose(ds);
  };
  // The zeros and GDT_Unknown stand for width, height, bands and pixel type: a dataset of vectors
  // has no raster. From here on, each early return closes the dataset through the deleter, but
  // leaves the file on disk.
  std::unique_ptr<void, decltype(close)> ds(
      Api().GDALCreate(driver, path.c_str(), 0, 0, 0, GDT_Unknown, nullptr), close);
  if (!ds) {
    error = "cannot create " + path + ": " + Last_Gdal_Error();
    return false;
  }
  OGRSpatialReferenceH srs = Api().OSRNewSpatialReference(nullptr);
  Api().OSRImportFromEPSG(srs, kCgcs2000Geographic);
  // EPSG defines 4490 with latitude first. This setting makes GDAL read coordinates as longitude,
  // latitude, the order in which Multipolygon_Of adds them; without it the axes could be taken as
  // swapped.
  Api().OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
  OGRLayerH layer =
      Api().GDALDatasetCreateLayer(ds.get(), "overlaps", srs, wkbMultiPolygon, nullptr);
  // Gives up this function's reference only, and before the layer is tested, so that it is
  // released on both paths.
  Api().OSRRelease(srs);
  if (layer == nullptr) {
    error = "cannot create the layer in " + path + ": " + Last_Gdal_Error();
    return false;
  }
  // The order matters: the rows below fill the fields by position, 0 for "first" up to 4 for
  // "second_share". A field inserted in the middle shifts the numbers after it.
  const struct {
    const char* name;
    OGRFieldType type;
  } fields[] = {{"first", OFTString},
                {"second", OFTString},
                {"area_m2", OFTReal},
                {"first_share", OFTReal},
                {"second_share", OFTReal}};
  for (const auto& f : fields) {
    OGRFieldDefnH defn = Api().OGR_Fld_Create(f.name, f.type);
    const OGRErr err = Api().OGR_L_CreateField(layer, defn, TRUE);
    // The layer keeps its own copy of the definition, so this one is destroyed straight away,
    // before the error test, and does not leak when the function returns early.
    Api().OGR_Fld_Destroy(defn);
    if (err != OGRERR_NONE) {
      error = std::string("cannot add the field ") + f.name + ": " + Last_Gdal_Error();
      return false;
    }
  }
  // A GeoPackage is an SQLite database, which commits each insert separately outside a
  // transaction. One transaction around all rows spares that cost when there are many overlaps.
  if (Api().OGR_L_StartTransaction(layer) != OGRERR_NONE) {
    error = "cannot write " + path + ": " + Last_Gdal_Error();
    return false;
  }
  // Fetched after the fields were added, so new features have all five. It belongs to the layer
  // and is not freed here.
  OGRFeatureDefnH defn = Api().OGR_L_GetLayerDefn(layer);
  for (const SharedArea& a : areas) {
    OGRFeatureH feature = Api().OGR_F_Create(defn);
    Api().OGR_F_SetFieldString(feature, 0, a.first.c_str());
    Api().OGR_F_SetFieldString(feature, 1, a.second.c_str());
    Api().OGR_F_SetFieldDouble(feature, 2, a.area_m2);
    // Shares are stored as fractions: 0.25 here is what the text output prints as 25.0000 %.
    Api().OGR_F_SetFieldDouble(feature, 3, a.first_share);
    Api().OGR_F_SetFieldDouble(feature, 4, a.second_share);
    // The feature takes over the geometry, so nothing here destroys it separately. An area without
    // a shape becomes a row without a geometry.
    if (a.shape != nullptr) Api().OGR_F_SetGeometryDirectly(feature, Multipolygon_Of(*a.shape));
    const OGRErr err = Api().OGR_L_CreateFeature(layer, feature);
    // The row has been handed to the layer by now, so the feature and its geometry can go. This
    // stands before the error test to free them on failure too, and keeps memory to one feature at
    // a time.
    Api().OGR_F_Destroy(feature);
    if (err != OGRERR_NONE) {
      error = "cannot write a shared area to " + path + ": " + Last_Gdal_Error();
      return false;
    }
  }
  // Until this succeeds the rows are not final, so a failure here counts as a failure of the whole
  // file.
  if (Api().OGR_L_CommitTransaction(layer) != OGRERR_NONE) {
    error = "cannot write " + path + ": " + Last_Gdal_Error();
    return false;
  }
  // release() empties the smart pointer first; otherwise its deleter would close the same dataset
  // again on return.
  GDALDatasetH raw = ds.release();
  Api().GDALClose(raw);
  return true;
}

}  // namespace qvcli
