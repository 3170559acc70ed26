// cli/serve_command.cpp: `quorvantis serve` — routes, limits, logging and the lifetime of the
// server. The endpoints' work is in serve_api.cpp.
#include "serve_command.h"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): sigwait is POSIX
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "quorvantis/areaclass.h"
#include "serve_adapters.h"
#include "serve_api.h"
#include "serve_page.h"

namespace qvcli {
namespace {

using Clock = std::chrono::steady_clock;

// When the request this worker thread is answering began, for its log line.
thread_local Clock::time_point t_request_start{};

// The cast to unsigned char matters: std::tolower is undefined for a negative char, which any byte
// above 127 can be.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The media type of a request, without parameters, in lower case.
std::string Media_Type(const httplib::Request& req) {
  // "Text/CSV; Charset=UTF-8" becomes "text/csv". Without a ';' find answers npos and substr keeps
  // the whole value; a request without the header gives an empty type.
  std::string type = req.get_header_value("Content-Type");
  type = type.substr(0, type.find(';'));
  type.erase(std::remove_if(type.begin(), type.end(), [](unsigned char c) { return c == ' '; }),
             type.end());
  return Lower(type);
}

// A loopback server answers only requests addressed to a loopback name, so that a page of
// another site cannot reach it through a name it resolves to 127.0.0.1.
bool Loopback_Address(const std::string& bind) {
  return bind == "127.0.0.1" || bind == "::1" || bind == "localhost" || bind.rfind("127.", 0) == 0;
}

// Takes the port off before comparing: "LocalHost:8080" gives "localhost", "[::1]:8080" gives
// "[::1]". Brackets are looked at first because an IPv6 address has colons of its own. An empty
// Host matches nothing and is refused.
bool Loopback_Host(const std::string& host_header) {
  std::string host = Lower(host_header);
  if (!host.empty() && host.front() == '[') {
    // Without a closing bracket npos + 1 wraps to 0, so the host becomes empty and is refused.
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

// Endpoint answers and errors both leave through here, so the status, the media type and the
// attachment header are set the same way for both.
void Send(httplib::Response& res, const ApiAnswer& answer) {
  res.status = answer.status;
  if (!answer.download_name.empty()) {
    res.set_header("Content-Disposition", "attachment; filename=\"" + answer.download_name + "\"");
  }
  res.set_content(answer.body, answer.content_type.c_str());
}

void Send_Error(httplib::Response& res, int status, const std::string& message) {
  Send(res, Json_Error(status, message));
}

// Texts for the statuses the server sets by itself as well as for those sent from here; one not
// listed keeps its number, as in "HTTP status 500".
std::string Status_Text(int status) {
  switch (status) {
    case 400:
      return "bad request";
    case 404:
      return "no such page or endpoint";
    case 405:
      return "method not allowed";
    case 408:
      return "the request took too long to arrive";
    case 413:
      return "the request is larger than the server's limit";
    case 414:
      return "the request's address is too long";
    case 415:
      return "unsupported media type";
    case 421:
      return "this server answers only requests addressed to localhost";
    default:
      return "HTTP status " + std::to_string(status);
  }
}

using Endpoint = ApiAnswer (*)(const ApiRequest&);

// The handler keeps copies of the endpoint pointer and the limit, not a reference to `options`. It
// runs on a worker thread and builds a fresh ApiRequest each time, so requests share nothing
// through it.
httplib::Server::Handler Api_Handler(Endpoint endpoint, const ServeOptions& options) {
  return [endpoint, time_limit_s = options.time_limit_s](const httplib::Request& req,
                                                         httplib::Response& res) {
    ApiRequest request;
    request.body = req.body;
    request.content_type = Media_Type(req);
    // httplib keeps repeated parameters; emplace does not overwrite, so of "format=svg&format=pdf"
    // the endpoint sees svg.
    for (const auto& [name, value] : req.params) request.params.emplace(name, value);
    // A form part without a file name is an ordinary field, not an upload, and is passed over.
    for (const auto& [field, file] : req.files) {
      if (!file.filename.empty()) {
        request.uploads.push_back(Upload{file.filename, file.content_type, file.content});
      }
    }
    // A form counts through its uploads alone: with the body empty, no endpoint can take the
    // multipart text for coordinate lines.
    if (request.content_type == "multipart/form-data") request.body.clear();
    request.time_limit_s = time_limit_s;
    // Counted from the pre-routing handler's start time rather than from here, so the time the
    // body took to arrive uses up part of the limit. The cast turns fractional seconds into clock
    // ticks: 0.5 becomes 500 ms.
    request.deadline.end = t_request_start + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(time_limit_s));
    Send(res, endpoint(request));
  };
}

// `jobs` is the number in use, never the 0 that stands for "one per core". The registry is
// reported as present or not, without its path.
ApiAnswer Info(const ServeOptions& options, unsigned jobs) {
  ApiAnswer answer;
  answer.body = nlohmann::json{{"version", quorvantis::version()},
                               {"jobs", jobs},
                               {"max_body_bytes", options.max_body_bytes},
                               {"time_limit_s", options.time_limit_s},
                               {"registry", !options.registry.empty()}}
                    .dump();
  return answer;
}

// Called by httplib on the worker thread that answered, which is why the thread-local start time
// belongs to this request.
void Log_Line(const httplib::Request& req, const httplib::Response& res) {
  char line[1200];
  // Cut so that the method, the status and the time still fit in the buffer after a long path.
  const std::string path = req.path.substr(0, 1000);
  int n = 0;
  // No start time means the pre-routing handler did not run, as when the request could not be
  // parsed; the line then shows "-" for the time.
  if (t_request_start == Clock::time_point{}) {
    n = std::snprintf(line, sizeof line, "%s %s %d -\n", req.method.c_str(), path.c_str(),
                      res.status);
  } else {
    const double ms =
        std::chrono::duration<double, std::milli>(Clock::now() - t_request_start).count();
    n = std::snprintf(line, sizeof line, "%s %s %d %.3f ms\n", req.method.c_str(), path.c_str(),
                      res.status, ms);
  }
  // snprintf answers the length it wanted, not what it stored, and a negative number on failure;
  // the clamp keeps the count within 0 to 1199. One fwrite per line keeps the lines of different
  // workers apart.
  std::fwrite(line, 1, static_cast<std::size_t>(std::clamp(n, 0, int{sizeof line} - 1)), stderr);
  // The thread goes on to other requests; without the reset, one that never reaches pre-routing
  // would be timed from this one's start.
  t_request_start = Clock::time_point{};
}

void Add_Routes(httplib::Server& server, const ServeOptions& options, unsigned jobs) {
  // The pattern must match the whole path and allows one segment: "/", "/page.js" and "/api" come
  // here, "/api/info" does not.
  server.Get(R"(/[^/]*)", [](const httplib::Request& req, httplib::Response& res) {
    const PageFile* file = Find_Page_File(req.path);
    if (file == nullptr) {
      if (req.path == "/api")
        Send_Error(res, 405, "the API is POST /api/area, /api/region, …");
      else
        Send_Error(res, 404, Status_Text(404) + ": " + req.path.substr(0, 200));
      return;
    }
    // Everything the page uses comes from this server.
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'self'; style-src 'self'; "
                   "img-src 'self' blob: data:; connect-src 'self'; form-action 'none'; "
                   "base-uri 'none'; frame-ancestors 'none'");
    // Pointer and size are passed because a string_view need not end in a NUL.
    res.set_content(file->content.data(), file->content.size(), std::string(file->content_type));
  });
  // The answer is built once, when the route is added; nothing in it changes while the server
  // runs.
  server.Get("/api/info",
             [info = Info(options, jobs)](const httplib::Request&, httplib::Response& res) {
               Send(res, info);
             });
  const std::pair<const char*, Endpoint> endpoints[] = {{"/api/area", &Api_Area},
                                                        {"/api/region", &Api_Region},
                                                        {"/api/sheet", &Api_Sheet},
                                                        {"/api/encode", &Api_Encode},
                                                        {"/api/overlaps", &Api_Overlaps}};
  for (const auto& [path, endpoint] : endpoints) {
    server.Post(path, Api_Handler(endpoint, options));
    // A GET on these paths would otherwise end as 404, though the path exists.
    server.Get(path, [](const httplib::Request& req, httplib::Response& res) {
      Send_Error(res, 405, req.path + " takes POST");
    });
  }
}

void Configure(httplib::Server& server, const ServeOptions& options, unsigned jobs) {
  // httplib owns the pool and deletes it when listening ends. A worker stays with its connection,
  // so `jobs` also bounds how many connections are served at once.
  server.new_task_queue = [jobs] { return new httplib::ThreadPool(jobs); };
  server.set_payload_max_length(options.max_body_bytes);
  server.set_read_timeout(10, 0);
  server.set_write_timeout(10, 0);
  // An idle kept-alive connection holds a worker, so it is given up after 2 seconds, and after 100
  // requests in any case.
  server.set_keep_alive_timeout(2);
  server.set_keep_alive_max_count(100);
  server.set_tcp_nodelay(true);  // headers and body are written apart: no wait between them
  const bool loopback = Loopback_Address(options.bind);
  // Runs before routing, so the start time and both headers are set for refused requests too.
  server.set_pre_routing_handler([loopback](const httplib::Request& req, httplib::Response& res) {
    t_request_start = Clock::now();
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-store");
    if (loopback && !Loopback_Host(req.get_header_value("Host"))) {
      Send_Error(res, 421, Status_Text(421));
      // Handled ends the request here: no route runs and the 421 goes out as it is.
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Every error is JSON with its status: the server's own (404, 413, …) get a message here.
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        // Answers that already have a body, such as an endpoint's 422 or the 421 above, keep their
        // own message.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        Send_Error(res, res.status, Status_Text(res.status));
        return httplib::Server::HandlerResponse::Handled;
      }));
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, const std::exception_ptr& failure) {
        std::string what = "unknown failure";
        // An exception_ptr can be looked into only by throwing it again; something not derived
        // from std::exception keeps the text "unknown failure".
        try {
          std::rethrow_exception(failure);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        Send_Error(res, 500, "internal error: " + what);
      });
  server.set_logger(&Log_Line);
}

}  // namespace

// The order matters: the registry and the message collector are ready before any request, the
// signals are blocked before any server thread starts, and the early returns come before the
// stopper exists, so they leave no thread to join.
int Run_Serve(const ServeOptions& options) {
  // hardware_concurrency may answer 0 when the number is not known; one worker is the least.
  const unsigned jobs =
      options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  if (!options.registry.empty()) {
    std::error_code error;
    // The error_code overload answers false instead of throwing when the path cannot be examined.
    if (!std::filesystem::is_regular_file(options.registry, error)) {
      std::cerr << "quorvantis serve: the registry " << options.registry << " is not a file\n";
      return 2;
    }
    const std::string failure = Load_Registry(options.registry);
    if (!failure.empty()) {
      std::cerr << "quorvantis serve: the registry " << options.registry << ": " << failure << '\n';
      return 2;
    }
  }
  Install_Message_Collector();

  // SIGINT and SIGTERM stop the server from a thread of its own; every other thread,
  // started after this, keeps them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // New threads inherit this mask. Unblocked, either signal would end the process by default
  // before sigwait could take it.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  httplib::Server server;
  Configure(server, options, jobs);
  Add_Routes(server, options, jobs);
  // Binding apart from listening makes the real port known, and printed, before the first request.
  // Both branches answer -1 on failure.
  const int port = options.port == 0
                       ? server.bind_to_any_port(options.bind)
                       : (server.bind_to_port(options.bind, static_cast<int>(options.port))
                              ? static_cast<int>(options.port)
                              : -1);
  if (port < 0) {
    std::cerr << "quorvantis serve: cannot listen on " << options.bind << " port " << options.port
              << '\n';
    return 2;
  }
  const std::string host =
      options.bind.find(':') != std::string::npos ? "[" + options.bind + "]" : options.bind;
  // endl flushes, so a program reading this through a pipe learns the port at once.
  std::cout << "quorvantis serve: http://" << host << ':' << port << "/ (" << jobs
            << (jobs == 1 ? " worker" : " workers") << ")" << std::endl;

  std::atomic<bool> signalled{false};
  std::thread stopper([&server, &signalled, stop_signals] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    // Set before stop(), so that when stop() makes the listening return, the main thread already
    // sees true.
    signalled = true;
    server.stop();
  });
  const bool listened = server.listen_after_bind();
  // The listening ended without a signal (it failed): the stopper waits for one still.
  if (!signalled) kill(getpid(), SIGTERM);
  stopper.join();
  return listened ? 0 : 2;
}

}  // namespace qvcli
