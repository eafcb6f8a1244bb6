#pragma once
// A library routine built for wide vector registers may return with their upper halves still in use (the igzip
// inflate's CRC-32 does). Until they are cleared, every plain SSE instruction the thread runs, which is all of this
// module's floating-point and byte-scan code, is slowed many times over on some x86 processors. The one way to
// clear them is chosen here alone: VZEROUPPER, where the processor has it.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUELLARD_VZEROUPPER 1
#endif

namespace quellard {

#if defined(QUELLARD_VZEROUPPER)
namespace detail {
// No value is held in a vector register across a call, so clearing their upper halves here changes nothing else.
__attribute__((target("avx"))) inline void vzeroupper() { __builtin_ia32_vzeroupper(); }
// Asked once, when the module loads; the processor's features are read first should no constructor have yet.
inline const bool kHasAvx = (__builtin_cpu_init(), __builtin_cpu_supports("avx"));
}  // namespace detail
#endif

// Marks the upper halves of the vector registers unused on this thread; call it after a routine that may leave
// them in use. Nothing where the processor has no such halves.
inline void clear_upper_vector_state() {
#if defined(QUELLARD_VZEROUPPER)
  if (detail::kHasAvx) detail::vzeroupper();
#endif
}

}  // namespace quellard
