// Throughput of the in-memory CSV tokenizer on one core, over stop_times-like text made here or read from files.
//   quellard_bench_csv [--mb N] [FILE...]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "k1_parse/csv_tokenizer.hpp"

namespace {

// Generates or loads a whole CSV text in memory first, then times only the tokenizer on it, so
// neither text generation nor disk reads enter the figures. With no file arguments, main runs a
// plain and a quoted text of the same target size, which shows what quoting costs; named files
// replace both runs.
std::string make_stop_times(std::size_t bytes, bool quoted) {
  std::string s =
      "trip_id,arrival_time,departure_time,stop_id,stop_sequence,stop_headsign,pickup_type,"
      "drop_off_type,shape_dist_traveled\n";
  s.reserve(bytes + 256);
  char line[256];
  unsigned trip = 0, seq = 0, t = 6 * 3600;
  while (s.size() < bytes) {
    // Trip 0 runs from 06:01:30 to 07:00:00 over its 40 rows; trip 1 restarts from 06:01:00, so
    // its first row reads 06:02:30.
    if (seq == 40) seq = 0, ++trip, t = 6 * 3600 + (trip % 600) * 60;
    ++seq;
    t += 90;
    int n;
    if (quoted) {
      // The headsign holds a comma and doubled quotes, so the tokenizer must unescape it to
      // Central, "North" and not split it.
      n = std::snprintf(line, sizeof line,
                        "\"T%u\",%02u:%02u:%02u,%02u:%02u:%02u,\"S%u\",%u,\"Central, \"\"North\"\"\",0,0,%u.%u\n", trip,
                        t / 3600, t / 60 % 60, t % 60, t / 3600, t / 60 % 60, t % 60, (trip * 7 + seq) % 5000, seq,
                        seq * 350, seq % 10);
    } else {
      n = std::snprintf(line, sizeof line, "T%u,%02u:%02u:%02u,%02u:%02u:%02u,S%u,%u,Central,0,0,%u.%u\n", trip,
                        t / 3600, t / 60 % 60, t % 60, t / 3600, t / 60 % 60, t % 60, (trip * 7 + seq) % 5000, seq,
                        seq * 350, seq % 10);
    }
    s.append(line, static_cast<std::size_t>(n));
  }
  return s;
}

void measure(const char* label, const std::string& text) {
  double best = 1e300;
  std::size_t rows = 0;
  for (int round = 0; round < 3; ++round) {
    auto start = std::chrono::steady_clock::now();
    auto result = quellard::k1::tokenize_csv(text);
    // The clock stops before result is destroyed at the end of the round, so freeing the rows is
    // not timed.
    auto end = std::chrono::steady_clock::now();
    // Any other alternative leaves rows unchanged, so a text that never tokenizes prints 0
    // records.
    if (auto* t = std::get_if<quellard::k1::TokenizedCsv>(&result)) rows = t->rows.size();
    best = std::min(best, std::chrono::duration<double>(end - start).count());
  }
  double mb = static_cast<double>(text.size()) / 1e6;
  std::printf("%-28s %9.1f MB %10zu records %8.1f ms %8.0f MB/s\n", label, mb, rows, best * 1e3, mb / best);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mb = 200;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mb") == 0 && i + 1 < argc) {
      mb = std::strtoull(argv[++i], nullptr, 10);
    } else {
      files.emplace_back(argv[i]);
    }
  }
  if (files.empty()) {
    measure("stop_times, no quotes", make_stop_times(mb * 1000000, false));
    measure("stop_times, quoted fields", make_stop_times(mb * 1000000, true));
  }
  for (const auto& f : files) {
    // Binary mode keeps CRLF line ends as they are in the file.
    std::ifstream in(f, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    measure(f.c_str(), text);
  }
  return 0;
}
