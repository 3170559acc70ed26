// python/src/module.cpp: the extension `quorvantis._quorvantis` — the area service for Python,
// built over the library's public C++ interface only.
//
// Every computation runs with the GIL released; the one call back into Python (the message
// handler) takes the GIL itself. Library errors become quorvantis.Error, a ValueError.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "quorvantis/areaclass.h"
#include "quorvantis/batch.h"
#include "quorvantis/error.h"
#include "quorvantis/overlaps.h"
#include "quorvantis/region.h"

namespace py = pybind11;

namespace {

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// quorvantis.Error; created at import and kept for the life of the process.
PyObject* g_error_type = nullptr;

const char* Kind_Name(quorvantis::ErrorKind kind) {
  switch (kind) {
    case quorvantis::ErrorKind::Overflow:
      return "Overflow";
    case quorvantis::ErrorKind::FloatingPoint:
      return "FloatingPoint";
    case quorvantis::ErrorKind::Engine:
      return "Engine";
    case quorvantis::ErrorKind::InvalidArgument:
      return "InvalidArgument";
    case quorvantis::ErrorKind::WrongThread:
      return "WrongThread";
  }
  return "Unknown";
}

// The library's messages are UTF-8; a stray byte must not hide the error behind another.
py::str Utf8_To_Python(std::string_view text) {
  PyObject* str =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (str == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(str);
}

// The UTF-16 code units of a str, unpaired surrogates included: the library's text is UTF-16
// and takes any sequence of code units.
std::optional<std::u16string> Python_To_Utf16(py::handle text) {
  if (!PyUnicode_Check(text.ptr())) return std::nullopt;
  PyObject* encoded = PyUnicode_AsEncodedString(
      text.ptr(), kLittleEndian ? "utf-16-le" : "utf-16-be", "surrogatepass");
  if (encoded == nullptr) throw py::error_already_set();
  const auto bytes = py::reinterpret_steal<py::bytes>(encoded);
  const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr()));
  std::u16string units(size / 2, u'\0');
  std::memcpy(units.data(), PyBytes_AS_STRING(bytes.ptr()), size);
  return units;
}

std::u16string Coor_Str_Argument(py::handle text) {
  std::optional<std::u16string> units = Python_To_Utf16(text);
  if (!units) {
    throw py::type_error(std::string("coor_str must be str, not ") + Py_TYPE(text.ptr())->tp_name);
  }
  return std::move(*units);
}

py::str Utf16_To_Python(const std::u16string& text) {
  int byte_order = kLittleEndian ? -1 : 1;
  PyObject* str =
      PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text.data()),
                            static_cast<Py_ssize_t>(text.size() * 2), "surrogatepass", &byte_order);
  if (str == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(str);
}

// Sets quorvantis.Error for `error` as the pending Python exception; `index` is the position
// of the failing item in a batch.
void Set_Python_Error(const quorvantis::Error& error, std::optional<std::size_t> index) {
  const auto type = py::reinterpret_borrow<py::object>(g_error_type);
  py::object instance = type(Utf8_To_Python(error.what()));
  instance.attr("kind") = Kind_Name(error.kind());
  if (index) {
    instance.attr("index") = *index;
    if (py::hasattr(instance, "add_note")) {  // Python 3.11 on: shown in the traceback
      instance.attr("add_note")("raised by item " + std::to_string(*index) + " of the batch");
    }
  }
  PyErr_SetObject(g_error_type, instance.ptr());
}

// The calling thread's areaclass, for area() and for its share of a batch; destroyed when the
// thread ends, on that thread.
quorvantis::areaclass& Thread_Area() {
  thread_local quorvantis::areaclass area;
  return area;
}

// A path argument (str, bytes or os.PathLike) as the bytes the file system takes: os.fsencode
// turns a str into them as every os function does (surrogate escapes back into their bytes).
std::string File_System_Path(const py::object& dir) {
  const py::module_ os = py::module_::import("os");
  py::object path;
  try {
    path = os.attr("fspath")(dir);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_TypeError)) throw;
    throw py::type_error(std::string("dir must be a str, bytes or os.PathLike, not ") +
                         Py_TYPE(dir.ptr())->tp_name);
  }
  std::string bytes;
  try {
    bytes = os.attr("fsencode")(path).cast<std::string>();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_UnicodeError)) throw;
    throw quorvantis::Error(
        quorvantis::ErrorKind::InvalidArgument,
        "dir cannot be written in the file system's encoding: " + std::string(py::str(e.value())));
  }
  if (bytes.find('\0') != std::string::npos) {
    throw quorvantis::Error(quorvantis::ErrorKind::InvalidArgument,
                            "dir holds a NUL character: no file system path can");
  }
  return bytes;
}

// ---- message handler -------------------------------------------------------------------

// A Python callable held by the library's handler. The library copies its handler without
// the GIL, so the callable sits behind a shared_ptr whose last owner drops it with the GIL.
std::shared_ptr<py::object> Hold_With_Gil(py::object callable) {
  return {new py::object(std::move(callable)), [](py::object* held) {
            if (Py_IsInitialized()) {
              const py::gil_scoped_acquire gil;
              delete held;
            } else {
              held->release();  // the interpreter is gone: nothing is left to release into
              delete held;
            }
          }};
}

// The message handler that calls a Python callable on the thread of the request, holding
// the GIL. An exception the callable raises goes to sys.unraisablehook (a KeyboardInterrupt
// is made pending again); the request goes on.
struct PythonMessageHandler {
  std::shared_ptr<py::object> callable;

  void operator()(const std::u16string& message) const {
    py::gil_scoped_acquire gil;
    try {
      (*callable)(Utf16_To_Python(message));
    } catch (py::error_already_set& e) {
      // Ctrl-C arriving while the callable runs must still stop a batch: mark it pending again.
      if (e.matches(PyExc_KeyboardInterrupt)) {
        PyErr_SetInterrupt();
      } else {
        e.discard_as_unraisable("quorvantis message handler");
      }
    }
  }
};

// The Python callable set as the handler, or null; read and written holding the GIL.
std::shared_ptr<py::object> g_python_handler;

py::object Set_Message_Handler(const py::object& handler) {
  quorvantis::MessageHandler next;
  if (!handler.is_none()) {
    if (PyCallable_Check(handler.ptr()) == 0) {
      throw py::type_error(std::string("handler must be callable or None, not ") +
                           Py_TYPE(handler.ptr())->tp_name);
    }
    next = PythonMessageHandler{Hold_With_Gil(handler)};
  }
  const auto* held = next.target<PythonMessageHandler>();
  g_python_handler = held != nullptr ? held->callable : nullptr;
  const quorvantis::MessageHandler previous = quorvantis::set_message_handler(std::move(next));
  if (const auto* python = previous.target<PythonMessageHandler>()) return *python->callable;
  return py::none();
}

// ---- batches ---------------------------------------------------------------------------

// A batch's messages for a Python handler, queued by the threads that compute and handed to
// the handler by the calling thread: the workers never wait for the GIL, so many threads
// cost no more than few even when every string shows a message.
class MessageQueue {
 public:
  explicit MessageQueue(std::shared_ptr<py::object> handler) : handler_(std::move(handler)) {}

  void Push(const std::u16string& message) {
    const std::lock_guard lock(mutex_);
    queued_.push_back(message);
    any_.store(true, std::memory_order_release);
  }

  // Hands the queued messages to the handler, in the order they came; answers whether any
  // was handed. Without the GIL: takes it.
  bool Deliver() {
    if (!any_.load(std::memory_order_acquire)) return false;
    std::vector<std::u16string> messages;
    {
      const std::lock_guard lock(mutex_);
      messages.swap(queued_);
      any_.store(false, std::memory_order_relaxed);
    }
    const PythonMessageHandler handler{handler_};
    const py::gil_scoped_acquire gil;
    for (const std::u16string& message : messages) handler(message);
    return !messages.empty();
  }

 private:
  std::shared_ptr<py::object> handler_;
  std::mutex mutex_;
  std::vector<std::u16string> queued_;
  std::atomic<bool> any_{false};
};

// True when a signal handler raised; only the main thread sees signals. Takes the GIL.
bool Signal_Raised() {
  py::gil_scoped_acquire gil;
  return PyErr_CheckSignals() != 0;
}

// The processors this process may run on (its affinity, where the system has one).
unsigned long long Processors() {
  const py::module_ os = py::module_::import("os");
  if (py::hasattr(os, "sched_getaffinity")) {
    return std::max<std::size_t>(1, py::len(os.attr("sched_getaffinity")(0)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// Strings per thread below which the default jobs starts no more threads: a thread opens a
// workspace of its own (a few milliseconds) before it computes anything.
constexpr std::size_t kStringsPerDefaultThread = 500;
// The most threads the default starts: beyond this many, batches of short strings went no
// faster, and heavy ones slower, on a 15-processor machine (docs/performance.md).
constexpr unsigned long long kMostDefaultThreads = 8;

unsigned Worker_Count(std::optional<long long> jobs, std::size_t items) {
  if (jobs && *jobs < 1)
    throw py::value_error("jobs must be at least 1, not " + std::to_string(*jobs));
  unsigned long long wanted = 0;
  if (jobs) {
    wanted = static_cast<unsigned long long>(*jobs);
  } else {
    wanted = std::max<std::size_t>(1, items / kStringsPerDefaultThread);
    wanted = std::min({wanted, Processors(), kMostDefaultThreads});
  }
  return static_cast<unsigned>(
      std::min<unsigned long long>(wanted, std::max<std::size_t>(items, 1)));
}

py::list Areas(const py::object& strings, std::optional<long long> jobs,
               const std::string& errors) {
  if (errors != "raise" && errors != "nan") {
    throw py::value_error("errors must be \"raise\" or \"nan\", not \"" + errors + "\"");
  }
  const bool nan_for_failures = errors == "nan";
  if (PyUnicode_Check(strings.ptr())) {
    throw py::type_error(
        "areas() takes an iterable of coordinate strings, not one str; "
        "use area() for a single string");
  }
  std::vector<std::u16string> items;
  const Py_ssize_t length_hint = PyObject_LengthHint(strings.ptr(), 0);
  if (length_hint < 0) throw py::error_already_set();  // __length_hint__ raised
  // A hint is only a hint: a huge one must not reserve (or fail to reserve) that much.
  constexpr Py_ssize_t kMostReservedByHint = Py_ssize_t{1} << 16;
  items.reserve(static_cast<std::size_t>(std::min(length_hint, kMostReservedByHint)));
  constexpr std::size_t kItemsBetweenSignalChecks = 1024;  // reading a long batch takes a while
  for (const py::handle item : py::iter(strings)) {
    if (items.size() % kItemsBetweenSignalChecks == kItemsBetweenSignalChecks - 1 &&
        PyErr_CheckSignals() != 0) {
      throw py::error_already_set();
    }
    std::optional<std::u16string> units = Python_To_Utf16(item);
    if (!units) {
      throw py::type_error("item " + std::to_string(items.size()) + " must be str, not " +
                           Py_TYPE(item.ptr())->tp_name);
    }
    items.push_back(std::move(*units));
  }
  const unsigned workers = Worker_Count(jobs, items.size());

  // The calling thread computes with its own areaclass beside workers - 1 threads with one
  // each. After a failure no later string is started, and the failure handed on is the one
  // at the lowest index, every string before it computed; with errors="nan" a failing
  // string is NaN and the others go on.
  std::vector<double> km2;
  km2.reserve(items.size());
  std::optional<std::size_t> failed_index;
  std::exception_ptr failure;
  bool interrupted = false;  // a signal handler raised (KeyboardInterrupt)
  std::optional<MessageQueue> messages;
  if (g_python_handler && workers > 1) messages.emplace(g_python_handler);
  if (!items.empty()) {
    const py::gil_scoped_release nogil;
    quorvantis::BatchOptions options;
    options.threads = workers - 1;
    options.stop_at_failure = !nan_for_failures;
    if (messages) {
      options.on_message = [&messages](std::size_t, const std::u16string& message) {
        messages->Push(message);
      };
    }
    quorvantis::BatchRunner runner(std::move(options));
    runner.start(std::move(items), [&](quorvantis::BatchResult&& result) {
      if (result.failure && nan_for_failures) {
        km2.push_back(std::nan(""));
      } else if (result.failure) {
        failed_index = result.index;
        failure = result.failure;
      } else {
        km2.push_back(*result.km2);
      }
    });
    // Signals are looked at after each string the calling thread computes, once this long
    // has passed since the last look: Ctrl-C stops a batch at once, and short strings do
    // not take the GIL each.
    constexpr auto kSignalCheckInterval = std::chrono::milliseconds(50);
    auto last_check = std::chrono::steady_clock::now();
    try {
      runner.finish(&Thread_Area(), [&] {
        const bool delivered = messages && messages->Deliver();
        const auto now = std::chrono::steady_clock::now();
        if (delivered || now - last_check >= kSignalCheckInterval) {
          last_check = now;
          if (Signal_Raised()) interrupted = true;
        }
        return !interrupted;
      });
    } catch (...) {  // a worker could not create its areaclass
      if (!interrupted) throw;
    }
    if (messages && !interrupted && messages->Deliver() && Signal_Raised()) interrupted = true;
  }
  if (interrupted) throw py::error_already_set();
  if (failed_index) {
    try {
      std::rethrow_exception(failure);
    } catch (const quorvantis::Error& e) {
      Set_Python_Error(e, failed_index);
      throw py::error_already_set();
    }
  }
  py::list result(km2.size());
  for (std::size_t i = 0; i < km2.size(); ++i) result[i] = py::float_(km2[i]);
  return result;
}

// ---- the region model ------------------------------------------------------------------

// A region as Python sees it.
struct PyRegion {
  quorvantis::Region model;
};

PyRegion Read_Region(py::handle coor_str) {
  const std::u16string text = Coor_Str_Argument(coor_str);
  const py::gil_scoped_release nogil;
  return PyRegion{quorvantis::describe_region(Thread_Area(), text)};
}

std::string Shortest(double v) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
  return {buffer, end};
}

std::string Crs_Text(const quorvantis::Crs& crs) {
  return crs.epsg != 0 ? "EPSG:" + std::to_string(crs.epsg) : crs.proj;
}

py::dict Geo_Interface(const PyRegion& region) {
  py::list polygons;
  for (const quorvantis::GeoPolygon& polygon : region.model.net_geographic) {
    py::list rings;
    for (const auto& ring : polygon) {
      py::list points;
      for (const quorvantis::GeoPoint& p : ring) {
        points.append(py::make_tuple(p.longitude_deg, p.latitude_deg));
      }
      rings.append(points);
    }
    polygons.append(rings);
  }
  py::dict geometry;
  geometry["type"] = "MultiPolygon";
  geometry["coordinates"] = polygons;
  return geometry;
}

py::list Blocks(const quorvantis::Region& region) {
  py::list blocks;
  for (const quorvantis::RegionBlockView& block : region.blocks) {
    py::dict b;
    py::list corners;
    for (const quorvantis::PlanePoint& p : block.corners) {
      corners.append(py::make_tuple(p.easting_m, p.northing_m));
    }
    b["corners"] = corners;
    b["point_numbers"] = block.point_numbers;
    b["coordinates"] = py::list();
    for (std::size_t i = 0; i < block.first_coordinates.size(); ++i) {
      b["coordinates"].cast<py::list>().append(
          py::make_tuple(block.first_coordinates[i], block.second_coordinates[i]));
    }
    b["sign"] = block.sign ? py::object(py::int_(*block.sign)) : py::object(py::none());
    b["excluded"] = block.excluded;
    b["closed"] = block.closed;
    blocks.append(b);
  }
  return blocks;
}

// ---- documentation ---------------------------------------------------------------------

constexpr const char* kModuleDoc =
    R"(The area of mining-right regions, in square kilometres, from their coordinate strings.

A coordinate string lists one or more polygon blocks as comma-terminated fields: the block
count, then per block its point count, per point a point number and two coordinates, and
four trailer fields, the last being the block sign (negative: the block is cut out).
Coordinates are Gauss–Krüger plane coordinates (X northing, Y easting in metres with the
two-digit zone number in front) or geographic angles written DDD.MMSSssss.

Every computation works in a workspace, AREAXDB.XDB, in the library's directory or in the
directory named by the environment variable QUORVANTIS_WORKSPACE; init_workspace() writes
one. Failures raise quorvantis.Error.)";

constexpr const char* kErrorDoc = R"(A failure of the library; a ValueError.

str(error) is the library's description, naming the value and the place. Attributes:
kind   -- "Overflow" (a count or sign beyond 16 bits), "FloatingPoint" (a sum that is not
          finite), "Engine" (missing workspace or other engine failure), "InvalidArgument",
          or "WrongThread" (an AreaClass used on a thread other than its creator's);
          None when raised by Python code.
index  -- for areas(): the position of the failing string in the batch; otherwise None.)";

constexpr const char* kAreaClassDoc = R"(The area service object.

Creating one opens the calling thread's workspace; creation does not fail: a missing
workspace makes the first area request raise Error (kind "Engine") naming the file. All
objects of one thread share that thread's workspace. An object is bound to the thread that
created it: using it on another thread raises Error (kind "WrongThread").)";

constexpr const char* kAreaCalculateDoc =
    R"(The area of the region coor_str describes, in km² (float).

The net area of the union of the included blocks less the area of each excluded block; with
two or more blocks, the largest of the measurements of three arrangements of the blocks.
Plane input gives the Gauss–Krüger plane area, geographic input the area on the CGCS2000
ellipsoid. Bad input: a malformed string is measured as far as its fields go (fields that
are not numbers read as 0); a first block of fewer than three points gives 0.0 after the
message "坐标数据存在不闭合图形!" (see set_message_handler); a count or sign beyond 16 bits,
a sum that is not finite, or a missing workspace raise Error; a coor_str that is not a str
raises TypeError. The GIL is released while computing.)";

constexpr const char* kAreaDoc = R"(The area of the region coor_str describes, in km² (float).

As AreaClass().area_calculate_ck(coor_str), computed with one AreaClass kept per thread
(created on the thread's first call, released when the thread ends). Bad input as for
area_calculate_ck: Error for a failing string, TypeError for a non-str, 0.0 and the message
for a first block of fewer than three points.)";

constexpr const char* kAreasDoc = R"(The areas of many regions, in km², as a list in input order.

strings is an iterable of coordinate strings, read entirely before computing. jobs is the
number of threads: the calling thread and jobs - 1 more, each with its own AreaClass and so
its own workspace; the GIL is released while they compute. Each item gives the same area as area(item). Opening
a workspace per thread costs a few milliseconds, so the default starts one thread per 500
strings, at most one per processor this process may use and at most 8 (a batch of fewer than
1000 strings is computed on the calling thread alone). With a handler set from Python and
more than one thread, the messages are queued by the computing threads and handed to the
handler by the calling thread, between its own strings and at the end of the batch.

Bad input: with errors="raise" (the default), when some strings fail, Error is raised for the
first failing one in input order, with its description and error.index set to its position;
strings after it may not have been computed, and no areas are returned. With errors="nan",
every string is computed and a failing one gives NaN in its place; another errors raises
ValueError. An item that is not a str raises TypeError naming its position before anything
is computed; a single str instead of an iterable raises TypeError; jobs below 1 raises
ValueError. KeyboardInterrupt (Ctrl-C) stops the batch within a fraction
of a second, once the strings being computed are done.)";

constexpr const char* kRegionDoc = R"(The region a coordinate string describes, as a model.

Attributes: area_km2 (the registry's area, as area()), true_area_km2 (the net geometry's
area on the CGCS2000 ellipsoid), net_area_km2 (the net geometry's own plane area), crs (the
CRS of wkt: "EPSG:4526" or, for a zone without a code, its PROJ definition), input_crs (what
the string is written in: the same for plane input, "EPSG:4490" for geographic input),
zone, zone_width, geographic_input, blocks (one dict per block: corners in the plane,
point_numbers, coordinates as written, sign, excluded, closed), warnings (where the
registry's area and the net geometry part), wkt (the net geometry: the included blocks
less the excluded ones, a MultiPolygon in crs) and __geo_interface__ (the same in
longitude/latitude, which shapely, GeoPandas and folium take as it is).
Raises Error as area() does, and for a string that holds no point.)";

constexpr const char* kTrueAreaDoc = R"(The area on the CGCS2000 ellipsoid, in km² (float).

As AreaClass's True_Area_km2: the blocks taken back to geographic coordinates in the zone
their Y names, united on the ellipsoid, each excluded block's own area taken away. Bad input
as for area().)";

constexpr const char* kInitWorkspaceDoc =
    R"(Writes a fresh workspace AREAXDB.XDB into directory dir and answers its path.

dir (str, bytes or os.PathLike) is created if needed; a str goes to the file system as
os.fsencode() writes it. A dir holding a NUL character, or a str the file system's encoding
cannot write, raises Error (kind "InvalidArgument"); another type raises TypeError. An existing AREAXDB.XDB raises Error (kind
"Engine") unless replace is true, in which case it is replaced as a whole. A directory that
cannot be written raises Error. AreaClass objects created afterwards use the workspace when
QUORVANTIS_WORKSPACE names dir.)";

constexpr const char* kSetMessageHandlerDoc =
    R"(Sets the process-wide receiver of the library's one message and answers the previous one.

The message, "坐标数据存在不闭合图形!" (the coordinate data hold a figure that is not closed),
comes with each block of fewer than three points. handler is called with the message text
(str) holding the GIL: on the thread computing the request, or for a batch on several
threads on the thread that called areas() (see areas); the request goes on when it returns. An exception it raises is reported through sys.unraisablehook and does not stop the
request; a KeyboardInterrupt is raised again once the call returns (and stops a batch).
None restores the default, which writes the message as one line to standard error.
A handler that is not callable raises TypeError. Answers the previous handler set from
Python, or None.)";

// ---- overlaps ----------------------------------------------------------------------------

constexpr const char* kOverlapsDoc =
    R"(The pairs of regions that share ground, as a list of dicts.

registry and against are iterables of coordinate strings, or mappings from identifiers to
them. Without against, every pair of the registry; with it, every region of against (first)
against every region of the registry (second). Each record has first and second (the
positions, from 0, or the mappings' keys), area_m2 (the shared area on the CGCS2000
ellipsoid, more than min_m2), first_share and second_share (that area over each region's
own). Regions that only touch share nothing; regions in different zones are compared on
the ground. Blank strings are no region. jobs is the number of threads (default: the
processors). A region that cannot be read raises Error naming it, error.index its
position; min_m2 below 0 or jobs below 1 raise ValueError. The GIL is released while
comparing.)";

// The texts of an iterable of str, or of a mapping's values (its keys kept in `keys`).
std::vector<std::string> Region_Texts(const py::handle& regions, const char* name,
                                      std::vector<py::object>& keys) {
  if (py::isinstance<py::str>(regions)) {
    throw py::type_error(std::string(name) + " must be an iterable of str, not a single str");
  }
  std::vector<std::string> texts;
  const bool mapping = PyMapping_Check(regions.ptr()) != 0 && py::hasattr(regions, "items");
  const py::iterable items = mapping ? py::iterable(regions.attr("items")())
                                     : py::reinterpret_borrow<py::iterable>(regions);
  for (const py::handle item : items) {
    py::handle text = item;
    if (mapping) {
      const auto pair = py::reinterpret_borrow<py::tuple>(item);
      keys.push_back(py::reinterpret_borrow<py::object>(pair[0]));
      text = pair[1];
    }
    if (!py::isinstance<py::str>(text)) {
      throw py::type_error(std::string(name) + " item " + std::to_string(texts.size()) +
                           " is not a str");
    }
    texts.push_back(text.cast<std::string>());
  }
  return texts;
}

py::list Overlaps(const py::handle& registry, const py::handle& against, double min_m2,
                  const py::object& jobs) {
  if (!(min_m2 >= 0)) throw py::value_error("min_m2 must be 0 or more");
  quorvantis::OverlapOptions options;
  options.min_m2 = min_m2;
  options.jobs = 0;
  if (!jobs.is_none()) {
    const auto n = jobs.cast<long>();
    if (n < 1) throw py::value_error("jobs must be 1 or more");
    options.jobs = static_cast<unsigned>(n);
  }
  std::vector<py::object> registry_keys;
  std::vector<py::object> new_keys;
  const std::vector<std::string> registry_texts = Region_Texts(registry, "registry", registry_keys);
  std::vector<std::string> new_texts;
  const bool with_new = !against.is_none();
  if (with_new) new_texts = Region_Texts(against, "against", new_keys);
  quorvantis::OverlapResult result;
  {
    const py::gil_scoped_release nogil;
    result = quorvantis::find_overlaps(registry_texts, with_new ? &new_texts : nullptr, options);
  }
  if (!result.failures.empty()) {
    const quorvantis::OverlapFailure& f = result.failures.front();
    const std::string where =
        std::string(f.new_region ? "against" : "registry") + " item " + std::to_string(f.index);
    Set_Python_Error(
        quorvantis::Error(quorvantis::ErrorKind::InvalidArgument, where + ": " + f.reason),
        f.index);
    throw py::error_already_set();
  }
  const auto key = [](const std::vector<py::object>& keys, std::size_t i) -> py::object {
    return keys.empty() ? py::int_(i) : keys[i];
  };
  py::list records;
  for (const quorvantis::Overlap& o : result.overlaps) {
    py::dict record;
    record["first"] = key(with_new ? new_keys : registry_keys, o.first);
    record["second"] = key(registry_keys, o.second);
    record["area_m2"] = o.area_m2;
    record["first_share"] = o.first_share;
    record["second_share"] = o.second_share;
    records.append(std::move(record));
  }
  return records;
}

}  // namespace

PYBIND11_MODULE(_quorvantis, m) {
  m.doc() = kModuleDoc;
  m.attr("__version__") = quorvantis::version();

  g_error_type =
      PyErr_NewExceptionWithDoc("quorvantis.Error", kErrorDoc, PyExc_ValueError, nullptr);
  if (g_error_type == nullptr) throw py::error_already_set();
  py::handle(g_error_type).attr("kind") = py::none();
  py::handle(g_error_type).attr("index") = py::none();
  m.add_object("Error", py::handle(g_error_type));
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const quorvantis::Error& e) {
      Set_Python_Error(e, std::nullopt);
    }
  });

  py::class_<quorvantis::areaclass>(m, "AreaClass", kAreaClassDoc)
      .def(py::init([] {
        const py::gil_scoped_release nogil;  // opening the workspace reads the file
        return std::make_unique<quorvantis::areaclass>();
      }))
      .def(
          "area_calculate_ck",
          [](quorvantis::areaclass& self, py::handle coor_str) {
            std::u16string text = Coor_Str_Argument(coor_str);
            const py::gil_scoped_release nogil;
            return self.Area_Calculate_CK(text);
          },
          py::arg("coor_str"), kAreaCalculateDoc);

  m.def(
      "area",
      [](py::handle coor_str) {
        std::u16string text = Coor_Str_Argument(coor_str);
        const py::gil_scoped_release nogil;
        return Thread_Area().Area_Calculate_CK(text);
      },
      py::arg("coor_str"), kAreaDoc);

  m.def("areas", &Areas, py::arg("strings"), py::arg("jobs") = py::none(),
        py::arg("errors") = "raise", kAreasDoc);

  m.def(
      "true_area",
      [](py::handle coor_str) {
        const std::u16string text = Coor_Str_Argument(coor_str);
        const py::gil_scoped_release nogil;
        return Thread_Area().True_Area_km2(text);
      },
      py::arg("coor_str"), kTrueAreaDoc);

  py::class_<PyRegion>(m, "Region", kRegionDoc)
      .def_property_readonly("area_km2", [](const PyRegion& r) { return r.model.registry_km2; })
      .def_property_readonly("true_area_km2", [](const PyRegion& r) { return r.model.true_km2; })
      .def_property_readonly("net_area_km2", [](const PyRegion& r) { return r.model.net_km2; })
      .def_property_readonly("crs", [](const PyRegion& r) { return Crs_Text(r.model.plane_crs); })
      .def_property_readonly("input_crs", [](const PyRegion& r) { return Crs_Text(r.model.crs); })
      .def_property_readonly("zone", [](const PyRegion& r) { return r.model.zone; })
      .def_property_readonly("zone_width", [](const PyRegion& r) { return r.model.zone_width_deg; })
      .def_property_readonly("geographic_input",
                             [](const PyRegion& r) { return r.model.geographic_input; })
      .def_property_readonly("warnings", [](const PyRegion& r) { return r.model.warnings; })
      .def_property_readonly("blocks", [](const PyRegion& r) { return Blocks(r.model); })
      .def_property_readonly("wkt", [](const PyRegion& r) { return quorvantis::to_wkt(r.model); })
      .def_property_readonly("__geo_interface__", &Geo_Interface)
      .def("__repr__", [](const PyRegion& r) {
        return "<quorvantis.Region " + std::to_string(r.model.blocks.size()) + " blocks, " +
               Shortest(r.model.registry_km2) + " km² in " + Crs_Text(r.model.crs) + ">";
      });
  m.def("region", &Read_Region, py::arg("coor_str"), kRegionDoc);

  m.def(
      "init_workspace",
      [](const py::object& dir, bool replace) {
        const std::string directory = File_System_Path(dir);
        std::string path;
        {
          const py::gil_scoped_release nogil;
          path = quorvantis::init_workspace(directory, replace);
        }
        // Back as the file system names it, undecodable bytes surrogate-escaped as os does.
        return py::module_::import("os").attr("fsdecode")(py::bytes(path));
      },
      py::arg("dir"), py::arg("replace") = false, kInitWorkspaceDoc);

  m.def("overlaps", &Overlaps, py::arg("registry"), py::arg("against") = py::none(),
        py::arg("min_m2") = 0.01, py::arg("jobs") = py::none(), kOverlapsDoc);

  m.def("set_message_handler", &Set_Message_Handler, py::arg("handler"), kSetMessageHandlerDoc);

  // The library's handler outlives the interpreter; drop a Python callable while it can be.
  py::module_::import("atexit").attr("register")(
      py::cpp_function([] { quorvantis::set_message_handler({}); }));
}
