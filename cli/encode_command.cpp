// cli/encode_command.cpp: `quorvantis encode` — polygon features read through GDAL/OGR and
// written as coordinate strings by the library.
#include "encode_command.h"

#include <gdal/cpl_error.h>
#include <gdal/gdal_priv.h>
#include <gdal/ogr_spatialref.h>
#include <gdal/ogrsf_frmts.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>

#include "gis_plugin.h"
#include "quorvantis/region.h"

namespace qvcli {
namespace {

using quorvantis::GeoPolygon;
using quorvantis::PlanePolygon;

// Zone 40 with easting 512345.6 is Y = 40512345.6; Zone_Of divides by this factor and Encode_Layer
// subtracts its multiple.
constexpr double kZoneFactor = 1000000;  // Y = zone × 1 000 000 + easting

struct Zone {
  int number = 0;
  double width = 3;
};

// The Gauss–Krüger zone a layer's CRS is, when it is one of CGCS2000's with the zone
// number in the easting.
std::optional<Zone> Zone_Of(const OGRSpatialReference& srs) {
  // The false easting carries the zone number: 40500000 / 1000000 = 40.5, whose floor is 40. A
  // geographic CRS, or one without that parameter, has no zone.
  if (srs.IsProjected() == 0) return std::nullopt;
  OGRErr err = OGRERR_NONE;
  const double false_easting = srs.GetProjParm(SRS_PP_FALSE_EASTING, 0, &err);
  if (err != OGRERR_NONE) return std::nullopt;
  const int number = static_cast<int>(std::floor(false_easting / kZoneFactor));
  // The false easting does not tell the zone width, so the library's CRS is built for each width
  // in turn and compared as a whole with the layer's; the first that is the same wins.
  for (const double width : {3.0, 6.0, 1.5}) {
    quorvantis::Crs crs;
    try {
      crs = quorvantis::gauss_kruger_crs(number, width);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    OGRSpatialReference candidate;
    const OGRErr made = crs.epsg != 0 ? candidate.importFromEPSG(crs.epsg)
                                      : candidate.importFromProj4(crs.proj.c_str());
    if (made == OGRERR_NONE && srs.IsSame(&candidate) != 0) return Zone{number, width};
  }
  return std::nullopt;
}

// The polygons of a geometry: a polygon, a multipolygon, their curved forms, or a
// collection of them. Throws naming the type otherwise.
std::vector<const OGRPolygon*> Polygons_Of(const OGRGeometry& geometry,
                                           std::vector<std::unique_ptr<OGRGeometry>>& keep) {
  // The pointers returned lead into `geometry` or into copies owned by `keep`, so both must
  // outlive them. Growing `keep` moves only its unique_ptrs, not the geometries they own, and
  // earlier pointers stay valid.
  const OGRGeometry* linear = &geometry;
  if (geometry.hasCurveGeometry() != 0) {
    keep.emplace_back(geometry.getLinearGeometry());
    linear = keep.back().get();
  }
  std::vector<const OGRPolygon*> polygons;
  const OGRwkbGeometryType type = wkbFlatten(linear->getGeometryType());
  if (type == wkbPolygon) {
    polygons.push_back(linear->toPolygon());
  } else if (type == wkbMultiPolygon || type == wkbGeometryCollection) {
    // Collections may nest, hence the recursion. One part that is no polygon, such as a point,
    // throws for the whole geometry, so a feature is never written with some of its parts left
    // out.
    for (const OGRGeometry* part : *linear->toGeometryCollection()) {
      const std::vector<const OGRPolygon*> more = Polygons_Of(*part, keep);
      polygons.insert(polygons.end(), more.begin(), more.end());
    }
  } else {
    throw std::runtime_error(std::string("is a ") + OGRGeometryTypeToName(type) +
                             ", not a polygon");
  }
  return polygons;
}

// One list of rings for each polygon that is not empty, in OGR's order: the exterior ring first,
// then the holes. `make` turns an x and a y into the point type of Ring.
template <class Ring, class Make>
std::vector<std::vector<Ring>> Rings_Of(const std::vector<const OGRPolygon*>& polygons,
                                        Make&& make) {
  std::vector<std::vector<Ring>> out;
  for (const OGRPolygon* polygon : polygons) {
    if (polygon->IsEmpty() != 0) continue;
    std::vector<Ring>& rings = out.emplace_back();
    for (const OGRLinearRing* ring : *polygon) {
      Ring& points = rings.emplace_back();
      for (const OGRPoint& p : *ring) points.push_back(make(p.getX(), p.getY()));
    }
  }
  return out;
}

// The identifier goes into a tab-separated table, where a tab or line break inside it would begin
// a new column or row.
std::string One_Line(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// One layer's features into `sink`; answers the number that failed, and sets `stopped` when
// the sink asked to stop.
long Encode_Layer(OGRLayer& layer, const EncodeOptions& options, EncodeSink& sink, bool& stopped) {
  const OGRSpatialReference* srs = layer.GetSpatialRef();
  if (srs == nullptr) {
    throw std::runtime_error("layer " + std::string(layer.GetName()) +
                             " has no CRS (ogr2ogr -a_srs can give it one)");
  }
  const std::optional<Zone> own = Zone_Of(*srs);
  // Plane coordinates of the file's own zone are written as they are.
  const bool as_they_are = !options.geographic && own &&
                           (options.zone == 0 || options.zone == own->number) &&
                           (options.width == 0 || options.width == own->width);
  // Stays null when the coordinates are written as they are; the feature loop below takes the same
  // branch and does not touch it then.
  std::unique_ptr<OGRCoordinateTransformation> to_geographic;
  if (!as_they_are) {
    OGRSpatialReference cgcs2000;
    cgcs2000.importFromEPSG(4490);
    // EPSG:4490 itself puts latitude first. The traditional order makes x the longitude and y the
    // latitude, which the GeoPoint built below relies on; the source needs the same setting for
    // its own x and y.
    cgcs2000.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    // A copy, because the axis order must not be changed on the object that belongs to the layer.
    OGRSpatialReference source(*srs);
    source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    to_geographic.reset(OGRCreateCoordinateTransformation(&source, &cgcs2000));
    if (!to_geographic) {
      throw std::runtime_error("no transformation from the CRS of layer " +
                               std::string(layer.GetName()) + " to CGCS2000");
    }
  }
  quorvantis::EncodeOptions encode;
  encode.geographic = options.geographic;
  encode.zone = options.zone;
  // The width given wins, then the file's own, then 3: a file in 6-degree zones with only --zone
  // given is written in 6-degree zones.
  encode.zone_width_deg = options.width != 0 ? options.width : own ? own->width : 3;

  const int id_at =
      options.id_field.empty() ? -1 : layer.GetLayerDefn()->GetFieldIndex(options.id_field.c_str());
  // Thrown outside the loop over features, so a missing field ends the whole run with status 2
  // instead of failing one feature after another.
  if (!options.id_field.empty() && id_at < 0) {
    throw std::runtime_error("layer " + std::string(layer.GetName()) + " has no field " +
                             options.id_field);
  }
  long failures = 0;
  layer.ResetReading();
  for (const auto& feature : layer) {
    EncodedFeature out;
    out.layer = layer.GetName();
    out.fid = feature->GetFID();
    out.name = "layer " + out.layer + ", feature " + std::to_string(out.fid);
    if (id_at >= 0) {
      out.id = One_Line(feature->GetFieldAsString(id_at));
      out.name += " (" + options.id_field + " " + out.id + ")";
    }
    // Whatever throws in here fails this one feature: the catch counts it, and the sink still gets
    // it, with the reason and without a string.
    try {
      const OGRGeometry* geometry = feature->GetGeometryRef();
      if (geometry == nullptr || geometry->IsEmpty() != 0) {
        throw std::runtime_error("has no geometry");
      }
      std::vector<std::unique_ptr<OGRGeometry>> keep;
      if (as_they_are) {
        // The library takes the easting without its zone number: in zone 40, x = 40512345.6
        // becomes 512345.6, and the zone goes to encode_plane_region by itself.
        const double offset = own->number * kZoneFactor;
        const std::vector<PlanePolygon> polygons = Rings_Of<std::vector<quorvantis::PlanePoint>>(
            Polygons_Of(*geometry, keep), [offset](double x, double y) {
              return quorvantis::PlanePoint{x - offset, y};
            });
        out.coor_str = quorvantis::encode_plane_region(polygons, own->number);
      } else {
        // transform changes a geometry in place, so it works on a copy; `keep` owns the copy until
        // the strings are made.
        keep.emplace_back(geometry->clone());
        if (keep.back()->transform(to_geographic.get()) != OGRERR_NONE) {
          throw std::runtime_error("cannot be taken to CGCS2000 longitude/latitude");
        }
        const OGRGeometry& geographic = *keep.back();
        const std::vector<GeoPolygon> polygons = Rings_Of<std::vector<quorvantis::GeoPoint>>(
            Polygons_Of(geographic, keep), [](double x, double y) {
              return quorvantis::GeoPoint{x, y};
            });
        out.coor_str = quorvantis::encode_region(polygons, encode);
      }
    } catch (const std::exception& e) {
      out.coor_str.clear();
      out.error = e.what();
      ++failures;
    }
    // Failed features go to the sink too. Stopping here is no failure in itself: the count so far
    // is returned and the caller leaves out the layers that remain.
    if (!sink.Feature(out)) {
      stopped = true;
      break;
    }
  }
  return failures;
}

// The command's sink: each string on standard output (after its identifier and a tab, below
// a header, with an id field), each failure on standard error.
class CommandSink : public EncodeSink {
 public:
  // Holds a reference, so the options must outlive the sink.
  explicit CommandSink(const EncodeOptions& options) : options_(options) {}
  void Opened() override {
    // Written before any feature is read, so a file without features still gives a table with its
    // header.
    if (!options_.id_field.empty()) std::cout << options_.id_field << "\tcoor_str\n";
  }
  bool Feature(const EncodedFeature& feature) override {
    if (!feature.error.empty()) {
      std::cerr << "quorvantis encode: " << feature.name << ": " << feature.error << '\n';
      return true;
    }
    if (!options_.id_field.empty()) std::cout << feature.id << '\t';
    std::cout << feature.coor_str << '\n';
    return true;
  }

 private:
  const EncodeOptions& options_;
};

}  // namespace

int Encode_Features(const EncodeOptions& options, EncodeSink& sink, std::string& failure) {
  if (options.geographic && (options.zone != 0 || options.width != 0)) {
    failure = "--geographic takes no --zone or --width";
    return 2;
  }
  GDALAllRegister();
  // GDAL wants a list of C strings ended by a null pointer. The pointers lead into
  // options.drivers, which stays unchanged until Open returns.
  std::vector<const char*> drivers;
  for (const std::string& driver : options.drivers) drivers.push_back(driver.c_str());
  drivers.push_back(nullptr);
  // Keeps GDAL from printing while it tries its drivers; the message is still recorded, and the
  // failure text below takes it from CPLGetLastErrorMsg.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  std::unique_ptr<GDALDataset> dataset(
      GDALDataset::Open(options.input.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY,
                        options.drivers.empty() ? nullptr : drivers.data(), nullptr, nullptr));
  CPLPopErrorHandler();
  if (!dataset) {
    failure = "cannot open " + options.input + ": " + CPLGetLastErrorMsg();
    return 2;
  }
  // The layers belong to the dataset, which therefore stays open until the last one is read.
  std::vector<OGRLayer*> layers;
  if (!options.layer.empty()) {
    OGRLayer* layer = dataset->GetLayerByName(options.layer.c_str());
    if (layer == nullptr) {
      failure = options.input + " has no layer " + options.layer;
      return 2;
    }
    layers.push_back(layer);
  } else {
    for (OGRLayer* layer : dataset->GetLayers()) layers.push_back(layer);
  }
  // Called only after the file and the layer asked for were found, so an early failure leaves the
  // sink untouched and standard output without a header.
  sink.Opened();
  long failures = 0;
  bool stopped = false;
  for (OGRLayer* layer : layers) {
    try {
      // Failed features add up over the layers, but a problem with a whole layer ends the run with
      // 2, though earlier layers already reached the sink.
      failures += Encode_Layer(*layer, options, sink, stopped);
    } catch (const std::exception& e) {
      failure = e.what();
      return 2;
    }
    if (stopped) break;
  }
  return failures == 0 ? 0 : 1;
}

int Encode_File(const EncodeOptions& options) {
  CommandSink sink(options);
  std::string failure;
  const int status = Encode_Features(options, sink, failure);
  if (status == 2) {
    std::cerr << "quorvantis encode: " << failure << '\n';
    return 2;
  }
  // Buffered text may fail only when it is written out, so the stream is flushed before its state
  // decides the status.
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "quorvantis encode: cannot write standard output\n";
    return 2;
  }
  return status;
}

}  // namespace qvcli

// C linkage keeps the name unmangled, so it can be looked up by that name; the pointer must not be
// null.
extern "C" QV_GIS_ENTRY int qv_gis_encode(const qvcli::EncodeOptions* options) {
  return qvcli::Encode_File(*options);
}

extern "C" QV_GIS_ENTRY int qv_gis_encode_features(const qvcli::EncodeOptions* options,
                                                   qvcli::EncodeSink* sink, std::string* failure) {
  // All three pointers are dereferenced unchecked. The sink is the caller's, which gets the
  // features through its virtual methods as they are read.
  return qvcli::Encode_Features(*options, *sink, *failure);
}
