// service/c_api.cpp: the C interface. Each entry point catches everything and reports a
// status; the description of the last failure stays on the object.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "coortext/utf.h"
#include "quorvantis/areaclass.h"
#include "quorvantis/quorvantis.h"
#include "quorvantis/region.h"

// Lets C callers use the area service without an exception crossing the boundary. A typical call
// checks its pointers, decodes the text to UTF-16, runs one measurement or region reading on the
// wrapped C++ object and turns the outcome into a qv_status. The text calls share one path and
// differ only in the decoder and the operation they pass in. Failure texts stay on the areaclass
// object, or in a per-thread string when no such object is at hand. Regions are separate heap
// objects that the caller destroys.
struct qv_areaclass {
  quorvantis::areaclass object;
  std::string last_error;
};

// The WKT is stored beside the model so that qv_region_get_info can hand out a pointer to it that
// lasts as long as the region.
struct qv_region {
  quorvantis::Region model;
  std::string wkt;
};

namespace {

// Being per thread, this text must be read with qv_last_error(nullptr) on the thread whose call
// failed.
thread_local std::string t_last_error;

template <class Body>
qv_status Guarded(std::string& last_error, Body&& body) noexcept {
  try {
    // Clearing first means a successful call leaves an empty text, not the previous failure.
    last_error.clear();
    body();
    return QV_OK;
  } catch (const quorvantis::Error& e) {
    last_error = e.what();
    switch (e.kind()) {
      case quorvantis::ErrorKind::InvalidArgument:
        return QV_BAD_ARGUMENT;
      case quorvantis::ErrorKind::WrongThread:
        return QV_WRONG_THREAD;
      // Overflow, floating-point and engine errors all end here, so only the text tells them
      // apart.
      default:
        return QV_FAILED;
    }
  } catch (const std::bad_alloc&) {
    last_error = "out of memory";
  } catch (const std::exception& e) {
    last_error = e.what();
  } catch (...) {
    last_error = "unknown failure";
  }
  return QV_FAILED;
}

[[noreturn]] void Bad_Argument(const char* what) {
  throw quorvantis::Error(quorvantis::ErrorKind::InvalidArgument, what);
}

// The measurement an entry point answers.
using Measure = double (*)(quorvantis::areaclass&, std::u16string&);

double Registry_Area(quorvantis::areaclass& object, std::u16string& coor_str) {
  return object.Area_Calculate_CK(coor_str);
}

double True_Area(quorvantis::areaclass& object, std::u16string& coor_str) {
  return object.True_Area_km2(coor_str);
}

// A call on an object with one text and one result: the object, the result pointer and the
// text are checked (in that order, each its own error) before `body` runs, guarded.
template <class Result, class Body>
qv_status Text_Call(qv_areaclass* obj, Result* out, const void* text, size_t len,
                    Body&& body) noexcept {
  // This check stands outside Guarded because a null object has no last_error to write to.
  if (obj == nullptr) {
    t_last_error = "null areaclass object";
    return QV_BAD_ARGUMENT;
  }
  return Guarded(obj->last_error, [&] {
    if (out == nullptr) Bad_Argument("null result pointer");
    // Null text with length 0 passes as an empty string: neither decoder reads through the pointer
    // then.
    if (text == nullptr && len != 0) Bad_Argument("null text with a non-zero length");
    body();
  });
}

qv_status Area(qv_areaclass* obj, double* km2, std::u16string (*decode)(const void*, size_t),
               const void* text, size_t len, Measure measure = &Registry_Area) noexcept {
  // Set before any check, so a failed call leaves -1 in the result, even when the object is null.
  if (km2 != nullptr) *km2 = -1;
  return Text_Call(obj, km2, text, len, [&] {
    std::u16string coor_str = decode(text, len);
    *km2 = measure(obj->object, coor_str);
  });
}

qv_status Read_Region(qv_areaclass* obj, qv_region** out,
                      std::u16string (*decode)(const void*, size_t), const void* text,
                      size_t len) noexcept {
  // After a failure the caller holds null, which qv_region_destroy accepts.
  if (out != nullptr) *out = nullptr;
  return Text_Call(obj, out, text, len, [&] {
    // The unique_ptr frees the region if decoding, reading or the WKT step throws; ownership
    // passes to the caller only at release().
    auto region = std::make_unique<qv_region>();
    region->model = quorvantis::describe_region(obj->object, decode(text, len));
    region->wkt = quorvantis::to_wkt(region->model);
    *out = region.release();
  });
}

std::u16string Decode_Utf8(const void* text, size_t len) {
  return quorvantis::Utf8_To_Utf16(std::string_view(static_cast<const char*>(text), len));
}

// Here len counts 16-bit units, not bytes, so a surrogate pair counts as 2. Units are copied one
// by one and not validated.
std::u16string Decode_Utf16(const void* text, size_t len) {
  const auto* units = static_cast<const uint16_t*>(text);
  std::u16string result(len, u'\0');
  for (size_t i = 0; i < len; ++i) result[i] = static_cast<char16_t>(units[i]);
  return result;
}

}  // namespace

extern "C" {

QV_API qv_status qv_areaclass_create(qv_areaclass** out) {
  if (out == nullptr) {
    t_last_error = "null output pointer";
    return QV_BAD_ARGUMENT;
  }
  // A failed construction leaves no object to ask, so its text goes to the thread's string and
  // *out keeps its old value.
  return Guarded(t_last_error, [&] { *out = new qv_areaclass(); });
}

QV_API void qv_areaclass_destroy(qv_areaclass* obj) { delete obj; }

QV_API qv_status qv_area_calculate_ck_utf8(qv_areaclass* obj, const char* text, size_t len,
                                           double* km2) {
  return Area(obj, km2, &Decode_Utf8, text, len);
}

QV_API qv_status qv_area_calculate_ck_utf16(qv_areaclass* obj, const uint16_t* text, size_t len,
                                            double* km2) {
  return Area(obj, km2, &Decode_Utf16, text, len);
}

QV_API qv_status qv_true_area_utf8(qv_areaclass* obj, const char* text, size_t len, double* km2) {
  return Area(obj, km2, &Decode_Utf8, text, len, &True_Area);
}

QV_API qv_status qv_true_area_utf16(qv_areaclass* obj, const uint16_t* text, size_t len,
                                    double* km2) {
  return Area(obj, km2, &Decode_Utf16, text, len, &True_Area);
}

QV_API qv_status qv_region_read_utf8(qv_areaclass* obj, const char* text, size_t len,
                                     qv_region** out) {
  return Read_Region(obj, out, &Decode_Utf8, text, len);
}

QV_API qv_status qv_region_read_utf16(qv_areaclass* obj, const uint16_t* text, size_t len,
                                      qv_region** out) {
  return Read_Region(obj, out, &Decode_Utf16, text, len);
}

QV_API void qv_region_destroy(qv_region* region) { delete region; }

// The strings placed in info are borrowed from the region: they must not be freed and end with
// qv_region_destroy.
QV_API qv_status qv_region_get_info(const qv_region* region, qv_region_info* info) {
  return Guarded(t_last_error, [&] {
    if (region == nullptr || info == nullptr) Bad_Argument("null region or info pointer");
    const quorvantis::Region& m = region->model;
    info->area_km2 = m.registry_km2;
    info->true_area_km2 = m.true_km2;
    info->net_area_km2 = m.net_km2;
    info->zone = m.zone;
    info->zone_width_deg = m.zone_width_deg;
    info->geographic_input = m.geographic_input ? 1 : 0;
    info->epsg = m.plane_crs.epsg;
    info->input_epsg = m.crs.epsg;
    info->crs_proj = m.plane_crs.proj.c_str();
    info->wkt = region->wkt.c_str();
    info->block_count = m.blocks.size();
    info->warning_count = m.warnings.size();
  });
}

QV_API const char* qv_region_warning(const qv_region* region, size_t index) {
  // Valid indexes run from 0 to warning_count - 1: with 2 warnings, index 2 gives null. No error
  // text is set.
  if (region == nullptr || index >= region->model.warnings.size()) return nullptr;
  return region->model.warnings[index].c_str();
}

// The pointer is borrowed. The next guarded call that uses the same text clears it, so copy the
// message first if it must be kept.
QV_API const char* qv_last_error(const qv_areaclass* obj) {
  return obj != nullptr ? obj->last_error.c_str() : t_last_error.c_str();
}

QV_API qv_status qv_init_workspace(const char* dir, char** path_out) {
  return Guarded(t_last_error, [&] {
    if (dir == nullptr) Bad_Argument("null directory");
    const std::string path = quorvantis::init_workspace(dir);
    // A null path_out is allowed: the workspace is still initialised and the path is simply not
    // returned.
    if (path_out != nullptr) {
      // Allocated with malloc to match the free in qv_free; the extra byte holds the terminator,
      // so a 5-byte path takes 6.
      char* copy = static_cast<char*>(std::malloc(path.size() + 1));
      if (copy == nullptr) throw std::bad_alloc();
      std::memcpy(copy, path.c_str(), path.size() + 1);
      *path_out = copy;
    }
  });
}

QV_API void qv_free(void* p) { std::free(p); }

QV_API void qv_set_message_handler(qv_message_handler handler, void* user_data) {
  if (handler == nullptr) {
    quorvantis::set_message_handler({});
    return;
  }
  // Only the user_data pointer is captured, so what it points to must outlive the handler's
  // registration. The UTF-8 text lasts just for the call, and a handler that keeps it must copy
  // it.
  quorvantis::set_message_handler([handler, user_data](const std::u16string& message) {
    const std::string utf8 = quorvantis::Utf16_To_Utf8(message);
    handler(utf8.c_str(), user_data);
  });
}

QV_API const char* qv_version(void) { return quorvantis::version(); }

}  // extern "C"
