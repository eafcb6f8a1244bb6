#pragma once
// Letting go of a container's memory where it is no longer needed.

namespace quellard {

// Frees what `container` holds, now. `container = {}` does not: it picks the assignment from an initializer list,
// which empties the container and keeps its memory until it is destroyed.
template <class Container>
void free_now(Container& container) {
  Container().swap(container);
}

}  // namespace quellard
