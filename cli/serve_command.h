// cli/serve_command.h: `quorvantis serve` — the page and the JSON API over HTTP.
#pragma once
#include <cstddef>
#include <string>

namespace qvcli {

/// What `quorvantis serve` was given.
struct ServeOptions {
  unsigned port = 8080;  ///< 0: any free port (the one taken is printed)
  std::string bind = "127.0.0.1";
  std::string registry;  ///< the registry overlaps are checked against; empty: none
  unsigned jobs = 0;     ///< worker threads; 0: one per core
  std::size_t max_body_bytes = 16u << 20U;  ///< larger bodies and uploads get 413
  double time_limit_s = 30;                 ///< lines not started by then are not computed: 503
};

/// Runs the server until SIGINT or SIGTERM; answers the exit status (0 stopped, 2 it could
/// not start). Prints the address it listens on to standard output, one line per request to
/// standard error.
int Run_Serve(const ServeOptions& options);

}  // namespace qvcli
