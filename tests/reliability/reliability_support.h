// Helpers of the reliability tests: the command-line tool run as a child process, and the
// strings the cases are built from.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace quorvantis::testing {

// The square of 1 km sides in zone 38, every field terminated; its sign is the last field.
inline const std::string kSquare =
    "1,4,1,3400000.00,38500000.00,2,3400000.00,38501000.00,3,3401000.00,38501000.00,"
    "4,3401000.00,38500000.00,0,0,0,1,";
// The square's block without the block count and without its sign: "4,1,...,0,0,0,".
inline const std::string kSquareBlock = kSquare.substr(2, kSquare.size() - 4);
// A right triangle of 100 m legs (5000 m²) inside the square, its block without the sign.
inline const std::string kTriangleBlock =
    "3,1,3400100.00,38500100.00,2,3400200.00,38500100.00,3,3400200.00,38500200.00,0,0,0,";

inline std::string Cli_Path() { return std::string(QV_BINARY_DIR) + "/bin/quorvantis"; }

struct CliRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
};

// Runs `command` through the shell (the workspace comes from the environment) and answers
// its standard output.
inline CliRun Run_Shell(const std::string& command) {
  CliRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// Single quotes for the shell.
inline std::string Shell_Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline void Write_File(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace quorvantis::testing
