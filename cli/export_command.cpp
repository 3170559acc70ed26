// cli/export_command.cpp: `quorvantis export` — the region model written through GDAL/OGR;
// part of the GIS plugin (gis_plugin.h).
#include "export_command.h"

#include <gdal/cpl_error.h>
#include <gdal/gdal_priv.h>
#include <gdal/ogr_spatialref.h>
#include <gdal/ogrsf_frmts.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "gis_plugin.h"
#include "progress.h"
#include "quorvantis/region.h"

namespace qvcli {
namespace {

using quorvantis::GeoPolygon;
using quorvantis::PlanePolygon;
using quorvantis::Region;

constexpr double kZoneFactor = 1000000;  // Y = zone × 1 000 000 + easting
// Records read at a time; after each batch the input forgets what was read and the progress is
// updated.
constexpr std::size_t kBatch = 1024;
constexpr int kShapefileText = 254;  // the longest text a shapefile field holds

// FlatGeobuf as GDAL writes it drops features without geometry.
const ExportFormat kFormats[] = {
    {".gpkg", "GPKG", false, true, true, true, true},
    {".geojson", "GeoJSON", true, false, true, true, true},
    {".json", "GeoJSON", true, false, true, true, true},
    {".shp", "ESRI Shapefile", false, false, true, true, true},
    {".kml", "KML", true, true, true, true, true},
    {".dxf", "DXF", false, false, false, false, false},
    {".fgb", "FlatGeobuf", false, false, true, true, false},
    {".csv", "CSV", false, false, false, true, true},
};

// The cast to unsigned char matters: tolower is undefined for the negative values a plain char can
// have.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// GDAL's last error, for a failure of ours.
[[noreturn]] void Gdal_Failed(const std::string& what) {
  // Copied into a string at once, because GDAL reuses its message buffer for the next error.
  const std::string detail = CPLGetLastErrorMsg();
  throw std::runtime_error(what + (detail.empty() ? "" : ": " + detail));
}

// The text cut to at most `most` bytes, at a character's start.
std::string Cut_Utf8(std::string text, std::size_t most) {
  // Continuation bytes look like 10xxxxxx, so the cut steps back until it stands before a first
  // byte. With 300 bytes of three-byte characters and a limit of 254, it goes from 254 over 253 to
  // 252 and keeps 84 whole characters.
  if (text.size() <= most) return text;
  std::size_t end = most;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) --end;
  text.resize(end);
  return text;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string all;
  for (const std::string& p : parts) all += (all.empty() ? "" : "; ") + p;
  return all;
}

// The CRS a layer is kept for: its name in layer and file names, and the system itself.
struct LayerCrs {
  std::string key;  // "EPSG_4526", or "zone_80_1.5deg" for a system without a code
  std::unique_ptr<OGRSpatialReference> srs;
};

std::unique_ptr<OGRSpatialReference> Srs_Of(const quorvantis::Crs& crs) {
  auto srs = std::make_unique<OGRSpatialReference>();
  // A code of 0 means the system has no EPSG number; it is then built from its PROJ string, and
  // the plain name is set below because that string carries none.
  const OGRErr err =
      crs.epsg != 0 ? srs->importFromEPSG(crs.epsg) : srs->importFromProj4(crs.proj.c_str());
  if (err != OGRERR_NONE) Gdal_Failed("cannot set up the CRS " + crs.name);
  if (crs.epsg == 0) srs->SetProjCS(crs.name.c_str());
  // Points are stored with easting or longitude as x. Without this, systems whose definition puts
  // northing or latitude first would have their coordinates swapped.
  srs->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  return srs;
}

// The key tells layers and cached transformations apart, so it must differ wherever the CRS does.
// A system without a code needs both zone and width; 1.5 is spelled out because the cast to int
// would make it 1.
std::string Key_Of(const quorvantis::Crs& crs, double width_deg, int zone) {
  if (crs.epsg != 0) return "EPSG_" + std::to_string(crs.epsg);
  std::string width = width_deg == 1.5 ? "1.5" : std::to_string(static_cast<int>(width_deg));
  return "zone_" + std::to_string(zone) + "_" + width + "deg";
}

// The fields of a layer, by kind of feature.
enum class Kind { Region, Block, Label };

struct Field {
  const char* name;
  OGRFieldType type;
};

std::vector<Field> Fields_Of(Kind kind, bool ids) {
  // A shapefile holds field names of at most 10 characters; `zone_width` is just that long, so a
  // longer name added here would be cut there.
  std::vector<Field> fields{{"line", OFTInteger}};
  if (ids) fields.push_back({"id", OFTString});
  switch (kind) {
    case Kind::Region:
      for (const Field f :
           {Field{"area_km2", OFTReal}, Field{"true_km2", OFTReal}, Field{"net_km2", OFTReal}})
        fields.push_back(f);
      break;
    case Kind::Block:
      for (const Field f :
           {Field{"block", OFTInteger}, Field{"sign", OFTInteger}, Field{"excluded", OFTInteger},
            Field{"closed", OFTInteger}, Field{"points", OFTInteger}})
        fields.push_back(f);
      break;
    case Kind::Label:
      fields.push_back({"block", OFTInteger});
      fields.push_back({"point", OFTString});
      // Labels have neither the region fields nor `error`, so failed lines cannot be recorded in a
      // label layer; the first layer made is one of regions or blocks.
      return fields;
  }
  for (const Field f : {Field{"zone", OFTInteger}, Field{"zone_width", OFTReal},
                        Field{"form", OFTString}, Field{"crs", OFTString}})
    fields.push_back(f);
  if (kind == Kind::Region) fields.push_back({"warning", OFTString});
  fields.push_back({"error", OFTString});
  return fields;
}

// The caller owns the ring returned and hands it on to a polygon. The offset puts the zone number
// back into the easting: zone 40 adds 40000000, and 512345.6 becomes 40512345.6.
OGRLinearRing* Ring_Of(const std::vector<quorvantis::PlanePoint>& ring, double offset) {
  auto* out = new OGRLinearRing();
  // FALSE leaves the new points without zeros, since the loop sets every one of them.
  out->setNumPoints(static_cast<int>(ring.size()), FALSE);
  for (std::size_t i = 0; i < ring.size(); ++i) {
    out->setPoint(static_cast<int>(i), ring[i].easting_m + offset, ring[i].northing_m);
  }
  return out;
}

// The same for longitude and latitude, which carry no zone number and need no offset.
OGRLinearRing* Ring_Of(const std::vector<quorvantis::GeoPoint>& ring) {
  auto* out = new OGRLinearRing();
  out->setNumPoints(static_cast<int>(ring.size()), FALSE);
  for (std::size_t i = 0; i < ring.size(); ++i) {
    out->setPoint(static_cast<int>(i), ring[i].longitude_deg, ring[i].latitude_deg);
  }
  return out;
}

// Works for plane and geographic polygons alike, because make_ring alone knows the type of the
// points. The ring it makes passes to the polygon, and the polygon to the multipolygon, through
// the Directly calls.
template <class Polygons, class MakeRing>
std::unique_ptr<OGRMultiPolygon> Multi_Polygon(const Polygons& polygons, MakeRing&& make_ring) {
  auto multi = std::make_unique<OGRMultiPolygon>();
  for (const auto& polygon : polygons) {
    auto* part = new OGRPolygon();
    // Exterior rings anticlockwise, holes clockwise, as GeoJSON and most readers want them.
    for (const auto& ring : polygon) {
      OGRLinearRing* made = make_ring(ring);
      // A polygon has no exterior ring until its first ring is added, so the right side is true
      // for that ring only. The first is turned when it is clockwise, the later ones, which are
      // holes, when they are not.
      if ((made->isClockwise() != 0) == (part->getExteriorRing() == nullptr)) {
        made->reverseWindingOrder();
      }
      part->addRingDirectly(made);
    }
    multi->addGeometryDirectly(part);
  }
  return multi;
}

// The output: its datasets and layers, created as the CRSs and kinds of features come.
class Writer {
 public:
  Writer(const ExportFormat& format, const ExportOptions& options, bool ids)
      : format_(format), options_(options), ids_(ids) {
    // Each driver is looked up by name, because a GDAL build may lack some of them; the run then
    // ends before any file is made.
    driver_ = GetGDALDriverManager()->GetDriverByName(format.driver);
    if (driver_ == nullptr) Gdal_Failed(std::string("GDAL has no ") + format.driver + " driver");
    if (options.to_epsg) {
      target_ = std::make_unique<OGRSpatialReference>();
      if (target_->importFromEPSG(*options.to_epsg) != OGRERR_NONE) {
        Gdal_Failed("--to-epsg " + std::to_string(*options.to_epsg) + " names no CRS");
      }
      target_->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    }
    // Export_Regions_To refuses --to-epsg for these formats, so at most one of target_ and lonlat_
    // is set.
    if (format.longitude_latitude) {
      lonlat_ = std::make_unique<OGRSpatialReference>();
      lonlat_->importFromEPSG(4326);
      lonlat_->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    }
  }
  // The datasets are raw handles that this object closes; a copy would close them a second time.
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // Closes the datasets still open when an exception ended the run before Close(). It reports no
  // failure, as it may run while that exception is on its way.
  ~Writer() {
    for (auto& [path, dataset] : datasets_) GDALClose(dataset);
  }

  void Add(const RecordMeta& meta, const Region& region) {
    if (options_.blocks) {
      Add_Blocks(meta, region);
      return;
    }
    // The region decides the layer, so the first region of a new CRS creates that layer, and its
    // file where the format needs one.
    OGRLayer* layer = Layer_For(Kind::Region, region);
    OGRFeature feature(layer->GetLayerDefn());
    Set_Common(feature, meta);
    Set(feature, "area_km2", region.registry_km2);
    Set(feature, "true_km2", region.true_km2);
    Set(feature, "net_km2", region.net_km2);
    Set_Region(feature, region);
    if (!region.warnings.empty()) Set(feature, "warning", Joined(region.warnings));
    if (std::string(format_.driver) == "KML") {
      Set(feature, "Name", meta.id ? *meta.id : "line " + std::to_string(meta.line));
    }
    // Geometry recognizes region.net by its address, so the member itself is passed, not a copy.
    // The feature takes ownership of the result.
    feature.SetGeometryDirectly(Geometry(region, region.net).release());
    Create(layer, feature);
  }

  /// A line that failed: a row without geometry where the format has rows.
  void Failed(const RecordMeta& meta, const std::string& error) {
    if (!format_.rows_without_geometry) return;
    // No layer exists yet, and its CRS is known only once a region comes, so the failure waits;
    // Flush_Held writes it when the first layer is made.
    if (layers_.empty()) {
      held_.emplace_back(meta, error);
      return;
    }
    OGRLayer* layer = first_layer_;
    OGRFeature feature(layer->GetLayerDefn());
    Set_Common(feature, meta);
    Set(feature, "error", error);
    Create(layer, feature);
  }

  void Close() {
    // With no region written, the output still gets one empty layer, so the file exists and the
    // failures held back have a place to go.
    if (layers_.empty()) {
      Layer_For(options_.blocks ? Kind::Block : Kind::Region, nullptr, "");
    }
    Flush_Held();
    // Comes after every region is in, so the placemarks of the blocks and those of the labels stay
    // in layers written one after the other.
    for (const auto& [meta, region] : held_labels_) Add_Labels(meta, region);
    held_labels_.clear();
    // All commits come before the first close, and only for the datasets whose transaction did
    // start.
    for (auto& [path, dataset] : datasets_) {
      if (in_transaction_.count(path) != 0 && dataset->CommitTransaction() != OGRERR_NONE) {
        Gdal_Failed("cannot write " + path);
      }
    }
    for (auto& [path, dataset] : datasets_) {
      // Clears the last error, so that what is read after the close comes from this close and not
      // from an earlier call. Some drivers write much of the file only then, so its errors count.
      CPLErrorReset();
      GDALClose(dataset);
      if (CPLGetLastErrorType() >= CE_Failure) Gdal_Failed("cannot finish " + path);
    }
    datasets_.clear();
  }

  /// Every file written, in the order created.
  [[nodiscard]] const std::vector<std::string>& Files() const { return files_; }

 private:
  void Add_Blocks(const RecordMeta& meta, const Region& region) {
    OGRLayer* layer = Layer_For(Kind::Block, region);
    for (std::size_t b = 0; b < region.blocks.size(); ++b) {
      const quorvantis::RegionBlockView& block = region.blocks[b];
      OGRFeature feature(layer->GetLayerDefn());
      Set_Common(feature, meta);
      // Blocks are numbered from 1, in the order of the string; the labels use the same numbers.
      Set(feature, "block", static_cast<int>(b + 1));
      // The sign is optional; without one the field stays unset instead of reading as 0.
      if (block.sign) Set(feature, "sign", *block.sign);
      Set(feature, "excluded", block.excluded ? 1 : 0);
      Set(feature, "closed", block.closed ? 1 : 0);
      Set(feature, "points", static_cast<int>(block.corners.size()));
      Set_Region(feature, region);
      if (std::string(format_.driver) == "DXF") Set(feature, "Layer", std::string("blocks"));
      // A block that is not closed gets a row without geometry. For a closed one the first corner
      // is added again, because a polygon's ring has to end where it starts.
      if (block.closed) {
        std::vector<quorvantis::PlanePoint> ring = block.corners;
        ring.push_back(ring.front());
        feature.SetGeometryDirectly(Geometry(region, {PlanePolygon{ring}}).release());
      }
      Create(layer, feature);
    }
    if (std::string(format_.driver) == "DXF") Add_Labels(meta, region);
    // KML writes one layer after the other: its labels wait for the close.
    if (std::string(format_.driver) == "KML") held_labels_.emplace_back(meta, region);
  }

  // Point numbers as labels: a layer of their own in KML, TEXT entities of a CAD layer of
  // their own in DXF.
  void Add_Labels(const RecordMeta& meta, const Region& region) {
    const bool dxf = std::string(format_.driver) == "DXF";
    OGRLayer* layer = dxf ? Layer_For(Kind::Block, region) : Layer_For(Kind::Label, region);
    for (std::size_t b = 0; b < region.blocks.size(); ++b) {
      const quorvantis::RegionBlockView& block = region.blocks[b];
      for (std::size_t i = 0; i < block.corners.size(); ++i) {
        OGRFeature feature(layer->GetLayerDefn());
        // point_numbers runs parallel to corners: the number at an index belongs to the corner at
        // that index, so both lists need the same length.
        const std::string& number = block.point_numbers[i];
        if (dxf) {
          Set(feature, "Layer", std::string("point_numbers"));
          Set(feature, "Text", number);
          // The DXF writer makes a TEXT entity from a point with a LABEL style; "2g" is a height
          // of 2 in ground units, the units of the coordinates.
          feature.SetStyleString(("LABEL(f:\"Arial\",s:2g,t:\"" + number + "\")").c_str());
        } else {
          Set_Common(feature, meta);
          Set(feature, "block", static_cast<int>(b + 1));
          Set(feature, "point", number);
          Set(feature, "Name", number);
        }
        // The single corner goes through Geometry as a polygon of one point, so the label gets the
        // same offset, conversion and CRS as its block; the point is then read back out of the
        // ring.
        const std::vector<PlanePolygon> one{PlanePolygon{{block.corners[i]}}};
        std::unique_ptr<OGRMultiPolygon> where = Geometry(region, one);
        const OGRLinearRing* ring = where->getGeometryRef(0)->getExteriorRing();
        feature.SetGeometryDirectly(new OGRPoint(ring->getX(0), ring->getY(0)));
        Create(layer, feature);
      }
    }
  }

  void Set_Common(OGRFeature& feature, const RecordMeta& meta) {
    if (!format_.attributes) return;
    Set(feature, "line", static_cast<int>(meta.line));
    if (meta.id) Set(feature, "id", *meta.id);
  }

  void Set_Region(OGRFeature& feature, const Region& region) {
    Set(feature, "zone", region.zone);
    Set(feature, "zone_width", region.zone_width_deg);
    Set(feature, "form", std::string(region.geographic_input ? "geographic" : "plane"));
    const quorvantis::Crs& crs = region.crs;
    // Names the region's own CRS even when the geometry is written in another one, as with
    // --to-epsg or in KML; where there is no code it holds the PROJ string.
    Set(feature, "crs", crs.epsg != 0 ? "EPSG:" + std::to_string(crs.epsg) : crs.proj);
  }

  // The overloads pass over a field the layer does not have, so callers can set the same values
  // for each format and kind. For a shapefile the text is cut here at a whole character, to the
  // width CreateField was given.
  void Set(OGRFeature& feature, const char* name, const std::string& value) {
    if (feature.GetFieldIndex(name) < 0) return;
    const bool shapefile = std::string(format_.driver) == "ESRI Shapefile";
    feature.SetField(name, shapefile ? Cut_Utf8(value, kShapefileText).c_str() : value.c_str());
  }
  void Set(OGRFeature& feature, const char* name, int value) {
    if (feature.GetFieldIndex(name) >= 0) feature.SetField(name, value);
  }
  void Set(OGRFeature& feature, const char* name, double value) {
    if (feature.GetFieldIndex(name) >= 0) feature.SetField(name, value);
  }

  // The geometry in the layer's CRS: longitude/latitude for formats defined so and for
  // geographic input, the region's plane (the zone number in the easting) otherwise, or
  // the --to-epsg CRS.
  std::unique_ptr<OGRMultiPolygon> Geometry(const Region& region,
                                            const std::vector<PlanePolygon>& polygons) {
    // Geographic input with --to-epsg does not come this way: it starts from the region's plane,
    // the system Transform_From converts from.
    if (format_.longitude_latitude || (region.geographic_input && !target_)) {
      const auto make_ring = [](const auto& ring) { return Ring_Of(ring); };
      // The region already carries its net area in longitude and latitude; only other polygons,
      // such as one block, have to be converted. The test compares addresses, so an equal copy of
      // the net polygons would be converted too.
      if (&polygons == &region.net) return Multi_Polygon(region.net_geographic, make_ring);
      return Multi_Polygon(quorvantis::to_geographic(region, polygons), make_ring);
    }
    // The zone number belongs in the easting both for the file and for the transformation, whose
    // source is the plane CRS with that same false easting.
    const double offset = region.zone * kZoneFactor;
    std::unique_ptr<OGRMultiPolygon> plane =
        Multi_Polygon(polygons, [offset](const auto& ring) { return Ring_Of(ring, offset); });
    if (target_) {
      OGRCoordinateTransformation* transform = Transform_From(region);
      if (plane->transform(transform) != OGRERR_NONE) {
        Gdal_Failed("cannot take the region into EPSG:" + std::to_string(*options_.to_epsg));
      }
    }
    return plane;
  }

  // Setting up a transformation is costly, so there is one for each plane CRS, kept for the whole
  // run. It holds its own copies of both systems, so `source` may go at the end of the block.
  OGRCoordinateTransformation* Transform_From(const Region& region) {
    const std::string key = Key_Of(region.plane_crs, region.zone_width_deg, region.zone);
    auto found = transforms_.find(key);
    if (found == transforms_.end()) {
      const std::unique_ptr<OGRSpatialReference> source = Srs_Of(region.plane_crs);
      OGRCoordinateTransformation* made =
          OGRCreateCoordinateTransformation(source.get(), target_.get());
      if (made == nullptr) Gdal_Failed("no transformation from " + region.plane_crs.name);
      found = transforms_.emplace(key, std::unique_ptr<OGRCoordinateTransformation>(made)).first;
    }
    return found->second.get();
  }

  OGRLayer* Layer_For(Kind kind, const Region& region) {
    // Here one layer takes every region: the output has a single CRS, or the format stores none.
    if (format_.longitude_latitude || target_ || !format_.crs) return Layer_For(kind, nullptr, "");
    const quorvantis::Crs& crs = region.crs;
    const std::string key = Key_Of(crs, region.zone_width_deg, region.zone);
    // Looked up before Srs_Of, so the system is built only for a layer that does not exist yet.
    if (const auto found = layers_.find(Layer_Key(kind, key)); found != layers_.end()) {
      return found->second;
    }
    const std::unique_ptr<OGRSpatialReference> srs = Srs_Of(crs);
    return Layer_For(kind, srs.get(), key);
  }

  // For example "0/EPSG_4526" for regions, "1/EPSG_4526" for the blocks of the same CRS, and "0/"
  // where the output has one CRS or none.
  static std::string Layer_Key(Kind kind, const std::string& crs_key) {
    return std::to_string(static_cast<int>(kind)) + "/" + crs_key;
  }

  // The layer of that kind for the CRS `srs` (named by `crs_key`; nullptr and "": the one
  // CRS of the output, or none).
  OGRLayer* Layer_For(Kind kind, const OGRSpatialReference* srs, const std::string& crs_key) {
    if (const auto found = layers_.find(Layer_Key(kind, crs_key)); found != layers_.end()) {
      return found->second;
    }
    // Without a system from the caller this is the --to-epsg one, or longitude/latitude, or null
    // when neither is set.
    if (srs == nullptr) srs = target_ ? target_.get() : lonlat_.get();
    // Not "blocks": GDAL's DXF writer takes a layer of that name for block definitions.
    const char* base = kind == Kind::Region  ? "regions"
                       : kind == Kind::Block ? "region_blocks"
                                             : "point_numbers";
    // The first layer takes the plain name, later ones add their CRS.
    const bool first_of_kind = std::none_of(layers_.begin(), layers_.end(), [&](const auto& entry) {
      return entry.first.rfind(std::to_string(static_cast<int>(kind)) + "/", 0) == 0;
    });
    // With regions in EPSG:4526 and then EPSG:4527 the layers are "regions" and
    // "regions_EPSG_4527".
    const std::string name = first_of_kind ? base : std::string(base) + "_" + crs_key;
    // The first layer of regions or blocks goes into the output path itself; with one layer per
    // file, a later one goes into a file named after it.
    GDALDataset* dataset = Dataset_For(first_of_kind && kind != Kind::Label ? "" : name);
    CPLStringList layer_options;
    const std::string driver = format_.driver;
    if (driver == "CSV") layer_options.SetNameValue("GEOMETRY", "AS_WKT");
    if (driver == "ESRI Shapefile") layer_options.SetNameValue("ENCODING", "UTF-8");
    // The first layer's plain name does not show its CRS, so the description does.
    if (driver == "GPKG" && kind == Kind::Region && !crs_key.empty()) {
      layer_options.SetNameValue("DESCRIPTION", crs_key.c_str());
    }
    // DXF's one layer holds the labels beside the polygons.
    const OGRwkbGeometryType type = kind == Kind::Label ? wkbPoint
                                    : driver == "DXF"   ? wkbUnknown
                                                        : wkbMultiPolygon;
    OGRSpatialReference* layer_srs =
        format_.crs && srs != nullptr ? srs->Clone() : nullptr;  // the layer takes its own
    OGRLayer* layer = dataset->CreateLayer(name.c_str(), layer_srs, type, layer_options.List());
    // Spatial references are counted, so this gives up only our share; the layer keeps its own.
    if (layer_srs != nullptr) layer_srs->Release();
    if (layer == nullptr) Gdal_Failed("cannot create layer " + name);
    if (format_.attributes) {
      for (const Field& field : Fields_Of(kind, ids_)) {
        OGRFieldDefn definition(field.name, field.type);
        // Without a width the driver would make text fields of 80 characters, shorter than what
        // Set lets through.
        if (driver == "ESRI Shapefile" && field.type == OFTString) {
          definition.SetWidth(kShapefileText);
        }
        if (layer->CreateField(&definition) != OGRERR_NONE) {
          Gdal_Failed(std::string("cannot create field ") + field.name);
        }
      }
      if (driver == "KML") {
        OGRFieldDefn name_field("Name", OFTString);
        layer->CreateField(&name_field);
      }
    }
    // The layer has to be registered, and first_layer_ set, before Flush_Held: while layers_ is
    // empty, failures are only held back again.
    layers_.emplace(Layer_Key(kind, crs_key), layer);
    if (first_layer_ == nullptr) first_layer_ = layer;  // the failed lines go there
    Flush_Held();
    return layer;
  }

  // The dataset a layer goes into: the output itself, or for formats of one layer per
  // file, a file beside it named after the layer (`suffix`).
  GDALDataset* Dataset_For(const std::string& suffix) {
    std::string path = options_.output;
    if (!format_.layers && !suffix.empty()) {
      const std::filesystem::path out(options_.output);
      // For out.shp and the layer "regions_EPSG_4527" this gives out_regions_EPSG_4527.shp in the
      // same directory.
      path = (out.parent_path() / (out.stem().string() + "_" + suffix + out.extension().string()))
                 .string();
    } else if (format_.layers && !datasets_.empty()) {
      return datasets_.front().second;
    }
    // Layers that lead to the same path share its dataset, so a file this run has opened is not
    // prepared and created again.
    for (const auto& [known, dataset] : datasets_) {
      if (known == path) return dataset;
    }
    Prepare_Path(path);
    CPLStringList dataset_options;
    GDALDataset* dataset =
        driver_->Create(path.c_str(), 0, 0, 0, GDT_Unknown, dataset_options.List());
    if (dataset == nullptr) Gdal_Failed("cannot create " + path);
    datasets_.emplace_back(path, dataset);
    files_.push_back(path);
    // One transaction over all features is much faster than one for each in a database format such
    // as GeoPackage. FALSE asks for no emulation; a dataset that cannot start one is left out of
    // the set and written directly.
    if (dataset->TestCapability(ODsCTransactions) != 0 &&
        dataset->StartTransaction(FALSE) == OGRERR_NONE) {
      in_transaction_.insert(path);
    }
    return dataset;
  }

  // Runs for every file about to be created, also those beside the output, so an existing one may
  // end the run after other files were made.
  void Prepare_Path(const std::string& path) const {
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored)) return;
    if (!options_.overwrite) {
      throw std::runtime_error(path + " exists; --overwrite replaces it");
    }
    // The driver deletes all parts of its format, such as a shapefile's .dbf and .shx; when it
    // cannot delete the file as its own, the path alone is removed.
    if (driver_->Delete(path.c_str()) != CE_None) std::filesystem::remove(path, ignored);
  }

  void Flush_Held() {
    if (layers_.empty()) return;
    std::vector<std::pair<RecordMeta, std::string>> held;
    // Taking the list over first leaves held_ empty, so each failure is written once however often
    // this is called.
    held.swap(held_);
    for (const auto& [meta, error] : held) Failed(meta, error);
  }

  void Create(OGRLayer* layer, OGRFeature& feature) {
    if (layer->CreateFeature(&feature) != OGRERR_NONE) Gdal_Failed("cannot write a feature");
  }

  const ExportFormat& format_;
  // Both references must outlive the writer; the options are the local copy in Export_Regions_To.
  const ExportOptions& options_;
  bool ids_;
  GDALDriver* driver_ = nullptr;
  std::unique_ptr<OGRSpatialReference> target_;  // --to-epsg
  std::unique_ptr<OGRSpatialReference> lonlat_;  // formats in longitude/latitude
  // In the order of creation: for formats with several layers the front one is the only one, which
  // Dataset_For returns.
  std::vector<std::pair<std::string, GDALDataset*>> datasets_;
  std::vector<std::string> files_;
  std::set<std::string> in_transaction_;
  // Keyed by Layer_Key; the layers belong to their datasets and are not freed here.
  std::map<std::string, OGRLayer*> layers_;
  OGRLayer* first_layer_ = nullptr;
  std::map<std::string, std::unique_ptr<OGRCoordinateTransformation>> transforms_;
  std::vector<std::pair<RecordMeta, std::string>> held_;    // failures before any layer
  std::vector<std::pair<RecordMeta, Region>> held_labels_;  // KML's, written at the close
};

// GDAL's warnings and errors go to the run's error stream with the command's name, and are
// counted; the run's handler context (CPLPushErrorHandlerEx) is one of these.
struct GdalProblems {
  std::ostream* err;
  int count = 0;
};
void Report_Gdal(CPLErr level, CPLErrorNum /*number*/, const char* message) {
  // Debug messages are below CE_Warning: they are neither printed nor counted, and a count above
  // zero makes the run answer 2.
  if (level < CE_Warning) return;
  auto* problems = static_cast<GdalProblems*>(CPLGetErrorHandlerUserData());
  ++problems->count;
  *problems->err << "quorvantis export: GDAL: " << message << '\n';
}

}  // namespace

// Takes the extension with its dot and in any case, so "Plan.SHP" finds ".shp". The pointer leads
// into the static table and needs no freeing; null stands for a missing or unknown extension.
const ExportFormat* Export_Format_For(const std::string& path) {
  const std::string extension = Lower(std::filesystem::path(path).extension().string());
  for (const ExportFormat& format : kFormats) {
    if (extension == format.extension) return &format;
  }
  return nullptr;
}

int Export_Regions_To(const ExportOptions& given, const ExportStreams& streams) {
  std::ostream& err = *streams.err;
  ExportOptions options = given;
  // With neither strings nor a file given, standard input is read.
  if (options.inputs.empty() && options.file.empty()) options.inputs.push_back("-");
  const ExportFormat* format = Export_Format_For(options.output);
  if (format == nullptr) {
    err << "quorvantis export: " << options.output
        << ": the extension names no format (.gpkg .geojson .shp .kml .dxf .fgb .csv)\n";
    return 2;
  }
  if (options.to_epsg && format->longitude_latitude) {
    err << "quorvantis export: " << format->extension
        << " is longitude/latitude by definition; --to-epsg does not apply\n";
    return 2;
  }
  RecordInput input(options.inputs, options.file, options.table);
  if (!input.Open()) {
    err << "quorvantis export: " << input.Failure() << '\n';
    return 2;
  }
  GDALAllRegister();
  GdalProblems gdal_problems{&err};
  CPLPushErrorHandlerEx(Report_Gdal, &gdal_problems);
  // Takes the handler off on every way out of the function. It is declared after gdal_problems and
  // so destroyed before it: GDAL never holds a pointer to a counter that is gone.
  struct PopHandler {
    ~PopHandler() { CPLPopErrorHandler(); }
  } const pop;

  long current_line = 0;
  // The command's messages name their line; a run inside another program leaves that
  // program's handler in place.
  if (streams.command) {
    // The handler refers to locals of this call, so both the normal end and the catch below take
    // it out before returning.
    quorvantis::set_message_handler([&current_line, &err](const std::u16string& message) {
      err << "line " << current_line << ": warning: " << quorvantis::describe_message(message)
          << '\n';
    });
  }
  long failures = 0;
  long written = 0;
  try {
    Writer writer(*format, options, input.Has_Ids());
    quorvantis::areaclass service;
    // Shown only when the command reads a stream and standard error is a terminal, so logs and
    // calling programs get no progress text.
    Progress progress(streams.command && input.From_Stream() && isatty(STDERR_FILENO) != 0,
                      input.Total_Bytes());
    std::vector<std::string> batch;
    std::size_t index = 0;
    while (input.Read_Batch(batch, kBatch)) {
      for (const std::string& text : batch) {
        const RecordMeta& meta = input.Meta(index);
        current_line = meta.line;
        std::string error = input.Row_Error(index);
        ++index;
        if (error.empty()) {
          try {
            // What `area` does not measure is no region to write either.
            const std::u16string coor_str = quorvantis::from_utf8(text);
            quorvantis::check_coor_str(coor_str);
            writer.Add(meta, quorvantis::describe_region(service, coor_str));
            ++written;
            continue;
          } catch (const quorvantis::Error& e) {
            error = e.what();
          }
        }
        ++failures;
        err << "line " << meta.line << ": error: " << error << '\n';
        writer.Failed(meta, error);
      }
      // Comes after the batch, whose `meta` references are no longer used by then.
      input.Forget_Before(index);
      progress.Update(static_cast<long>(index), input.Bytes_Read());
    }
    progress.Finish();
    writer.Close();
    // Checked after the close, so when reading breaks off, the regions read before it are in
    // finished files, though the run answers 2.
    if (!input.Failure().empty()) throw std::runtime_error(input.Failure());
    // The names are printed only once every file is closed without an error, so a path on standard
    // output stands for a finished file.
    for (const std::string& file : writer.Files()) *streams.out << file << '\n';
    streams.out->flush();
    if (!*streams.out) throw std::runtime_error("cannot write standard output");
  } catch (const std::exception& e) {
    if (streams.command) quorvantis::set_message_handler({});
    err << "quorvantis export: " << e.what() << '\n';
    return 2;
  }
  if (streams.command) quorvantis::set_message_handler({});
  // Even one GDAL warning outweighs the count of failed lines: the files may be there, but the
  // status is 2.
  if (gdal_problems.count > 0) return 2;
  return failures == 0 ? 0 : 1;
}

int Export_Regions(const ExportOptions& options) {
  // `true` marks the run as the command itself: it sets the message handler and may show progress.
  return Export_Regions_To(options, ExportStreams{&std::cout, &std::cerr, true});
}

}  // namespace qvcli

extern "C" QV_GIS_ENTRY int qv_gis_export(const qvcli::ExportOptions* options) {
  return qvcli::Export_Regions(*options);
}

// For a caller with its own streams; all pointers, those inside `streams` too, are used unchecked
// and must stay valid during the call.
extern "C" QV_GIS_ENTRY int qv_gis_export_to(const qvcli::ExportOptions* options,
                                             const qvcli::ExportStreams* streams) {
  return qvcli::Export_Regions_To(*options, *streams);
}
