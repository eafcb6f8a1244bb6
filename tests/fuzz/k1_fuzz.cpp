// Fuzz target: the whole archive intake of K1 over any bytes. Built by `make fuzz`; not part of the unit tests.
#include <cstdint>
#include <string_view>

#include "k1_parse/k1.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)quellard::k1::k1_parse(std::string_view(reinterpret_cast<const char*>(data), size), 1000000);
  return 0;
}
