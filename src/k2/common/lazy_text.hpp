#pragma once
// A finding's text given as itself or as a function that builds it, so that a producer past the cap builds none.
#include <type_traits>
#include <utility>

namespace quellard::k2::common {

template <class T>
decltype(auto) built_text(T&& text) {
  if constexpr (std::is_invocable_v<T&>) {
    return text();
  } else {
    return std::forward<T>(text);
  }
}

}  // namespace quellard::k2::common
