// cli/overlaps_command.h: `quorvantis overlaps` — which regions of a registry share ground,
// among themselves or with new regions.
#pragma once
#include <string>

namespace qvcli {

/// What `quorvantis overlaps` was given.
struct OverlapsOptions {
  std::string registry;  ///< file of regions; "-": standard input
  std::string against;   ///< file of new regions; empty: the registry against itself
  double min_m2 = 0.01;  ///< least shared area counted, m² on the ellipsoid
  unsigned jobs = 1;
  bool json = false;
  bool csv = false;
  std::string output;  ///< GeoPackage of the shared areas; empty: none
};

/// Runs `quorvantis overlaps`: one line per overlap on standard output, unreadable lines on
/// standard error. Answers the exit status: 2 when a file cannot be read or a line of it
/// cannot be taken as a region (the check is then incomplete, whatever it found), else 1
/// when any overlap was found and 0 when none.
int Run_Overlaps(const OverlapsOptions& options);

}  // namespace qvcli
