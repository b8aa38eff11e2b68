// The compiler's and the processor's means of the tuned paths, in one place: a prefetch, the
// functions built for a wider instruction set than the build's own, and the question whether
// the processor has that set (asked once). Every tuned path has a plain one beside it that
// gives the same results: it is taken where the compiler cannot build the tuned one, where the
// processor lacks its instructions, and by the tests as the reference.
#pragma once

#if defined(_MSC_VER) && !defined(__clang__) && (defined(_M_X64) || defined(_M_IX86))
#include <intrin.h>
#elif (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

namespace polderix {

// GCC and Clang on x86: a function may be built for AVX2, SSSE3 or BMI2 with POLDERIX_TARGET and
// is called only when CpuHas says the processor has them. Elsewhere POLDERIX_X86_TARGETS is 0
// and such functions are left out.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define POLDERIX_X86_TARGETS 1
#define POLDERIX_TARGET(set) __attribute__((target(set)))
#else
#define POLDERIX_X86_TARGETS 0
#define POLDERIX_TARGET(set)
#endif

// A helper built into each caller (so into each copy built for another instruction set), and a
// function kept apart from its callers. (The GNU spelling, since it may follow POLDERIX_TARGET,
// where Clang takes no [[...]] list.)
#if defined(__GNUC__) || defined(__clang__)
#define POLDERIX_ALWAYS_INLINE __attribute__((always_inline)) inline
#define POLDERIX_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define POLDERIX_ALWAYS_INLINE __forceinline
#define POLDERIX_NOINLINE __declspec(noinline)
#else
#define POLDERIX_ALWAYS_INLINE inline
#define POLDERIX_NOINLINE
#endif

// A function whose code starts on a line of 64 bytes, so that where its loops fall among the
// processor's lines does not change with the code built before it (a hot loop's speed may
// depend on it); placed as the linker likes where the compiler has no way to say so.
#if defined(__GNUC__) || defined(__clang__)
#define POLDERIX_LINE_ALIGNED __attribute__((aligned(64)))
#else
#define POLDERIX_LINE_ALIGNED
#endif

// Asks for the cache line at p to be fetched ahead of its use; nothing where the compiler has
// no way to say so. Never faults, whatever p is.
inline void Prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
  _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0);
#else
  (void)p;
#endif
}

// Tells the processor that the thread waits in a loop for another one (a spin on a lock), so
// that it yields its resources to that thread meanwhile; nothing where there is no such hint.
inline void CpuRelax() {
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
  _mm_pause();
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
  _mm_pause();
#elif (defined(__GNUC__) || defined(__clang__)) && defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

enum class CpuSet {
  Ssse3,
  Avx2,
  Avx2Bmi2,     // AVX2 with BMI1, BMI2 (and so LZCNT and POPCNT as well on every such processor)
  Avx512,       // AVX-512 Foundation
  Avx512Vbmi2,  // AVX-512 with BW, VBMI and VBMI2 (byte permutes and compresses), BMI1 and BMI2
};

// Whether the processor has the set; false wherever POLDERIX_X86_TARGETS is 0.
inline bool CpuHas(CpuSet set) {
#if POLDERIX_X86_TARGETS
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  static const bool avx2 = __builtin_cpu_supports("avx2");
  static const bool bmi2 = avx2 && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  static const bool vbmi2 = avx512 && bmi2 && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vbmi") &&
                            __builtin_cpu_supports("avx512vbmi2");
  switch (set) {
    case CpuSet::Ssse3:
      return ssse3;
    case CpuSet::Avx2:
      return avx2;
    case CpuSet::Avx2Bmi2:
      return bmi2;
    case CpuSet::Avx512:
      return avx512;
    case CpuSet::Avx512Vbmi2:
      return vbmi2;
  }
  return false;
#else
  (void)set;
  return false;
#endif
}

}  // namespace polderix
