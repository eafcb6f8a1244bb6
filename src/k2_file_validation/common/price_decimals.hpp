#pragma once
// Prices whose decimals do not fit their currency's minor units, counted over a file and reported once.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/notice_sink.hpp"

namespace quellard::k2::common {

// The first price whose decimals do not fit its currency, and how many there are.
class DecimalsMismatch {
 public:
  // Counts the trimmed `price` of `currency` on `line` when its decimals do not fit.
  void check(const std::string& price, const std::string& currency, std::uint64_t line);

  // The file's one finding of `rule` on the price column `field`, when a price did not fit.
  void report(NoticeSink& findings, std::string_view rule, std::string_view field) const;

 private:
  std::uint64_t count_ = 0;
  std::uint64_t line_ = 0;
  std::string currency_;
  std::string price_;
};

}  // namespace quellard::k2::common
