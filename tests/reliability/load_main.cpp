// reliability_load: the measured load run. Threads with their own objects on one workspace
// file, every answer compared with the single-thread answer; then one thread's resident size
// after 1 000 and after 100 000 requests.
//   reliability_load [THREADS [REQUESTS_PER_THREAD [RSS_REQUESTS]]]   (8 10000 100000)
// Exit status 1 when any answer differs or the file fails its integrity check.
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "reliability/load_cases.h"

namespace qt = quorvantis::testing;

namespace {

// The second field of statm is the resident size in pages, hence the multiplication by the page
// size before dividing by the bytes in a MiB. If the file cannot be read the result is 0.
double Resident_MiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

bool Integrity_Ok(const std::string& file) {
  sqlite3* db = nullptr;
  bool ok = false;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
    // The column is read only once a row has arrived. Problems are reported in place of "ok", so
    // the first row decides.
    ok = sqlite3_step(st) == SQLITE_ROW &&
         std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) == "ok";
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 8;
  const int per_thread = argc > 2 ? std::atoi(argv[2]) : 10000;
  const int rss_requests = argc > 3 ? std::atoi(argv[3]) : 100000;
  const char* dir = std::getenv("QUORVANTIS_WORKSPACE");
  // Status 2 keeps a missing setting apart from status 1, which reports a failed run.
  if (dir == nullptr) {
    std::fprintf(stderr, "set QUORVANTIS_WORKSPACE to a fresh workspace directory\n");
    return 2;
  }
  const std::string file = std::string(dir) + "/AREAXDB.XDB";
  quorvantis::set_message_handler([](const std::u16string&) {});

  std::vector<qt::Load_Case> cases = qt::Load_Cases();
  // The reference answers are made on this thread before the clock starts, so they do not count
  // towards the measured time.
  const std::vector<qt::Load_Answer> single = qt::Answer_All(cases);

  // Shared by all threads and by the memory loop further down, hence atomic.
  std::atomic<long> wrong{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      quorvantis::areaclass service;
      for (int r = 0; r < per_thread; ++r) {
        const std::size_t i = static_cast<std::size_t>(r + t) % cases.size();
        if (!(qt::Answer(service, cases[i]) == single[i])) ++wrong;
      }
    });
  }
  for (std::thread& t : pool) t.join();
  // Taken after the joins, so it covers starting the threads and creating their objects, but not
  // the integrity check.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const bool sound = Integrity_Ok(file);
  std::printf(
      "load: %d threads x %d requests = %ld in %.2f s, answers differing %ld, "
      "integrity %s\n",
      threads, per_thread, static_cast<long>(threads) * per_thread, seconds, wrong.load(),
      sound ? "ok" : "FAILED");

  // Stays 0 when fewer than 1000 memory requests are asked for.
  double rss_1000 = 0;
  {
    // One object serves the whole loop, so memory kept from request to request shows up as growth
    // between the two readings.
    quorvantis::areaclass service;
    // Counting from 1 means that r == 1000 is reached after exactly 1000 answered requests.
    for (int r = 1; r <= rss_requests; ++r) {
      const std::size_t i = static_cast<std::size_t>(r) % cases.size();
      if (!(qt::Answer(service, cases[i]) == single[i])) ++wrong;
      if (r == 1000) rss_1000 = Resident_MiB();
    }
    // The second reading is taken while the object is still alive, as the first one was, so the
    // two are comparable.
    std::printf("memory: resident %.1f MiB after 1000 requests, %.1f MiB after %d\n", rss_1000,
                Resident_MiB(), rss_requests);
  }
  // By now wrong also includes differences from the memory loop, which came after the load line
  // was printed. The memory figures themselves do not affect the status.
  return wrong == 0 && sound ? 0 : 1;
}
