// Fuzz target: the whole archive intake of K1 over any bytes. Built by `make fuzz`; not part of the unit tests.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "k1_parse/k1.hpp"

// The stage timers stay silent: a timing line per run would bury the fuzzer's own output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("GTFS_QUIET", "1", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)quellard::k1::k1_parse(std::string_view(reinterpret_cast<const char*>(data), size), 1000000);
  return 0;
}
