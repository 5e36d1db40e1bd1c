// The choice of kernels: one table per level (simd_*.cpp), the best one the
// CPU supports or the one PKGDOC_SIMD names, chosen once.
#include "json/simd.h"

#include <cstdlib>
#include <cstring>

#include "json/simd_common.h"

namespace pkgdoc::json::simd {
namespace {

#if PKGDOC_X86
// The AVX2 kernels also use the bit instructions that came with it.
bool has_avx2() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") &&
         __builtin_cpu_supports("pclmul");
}
// The byte and word instructions of AVX-512 (BW), its byte permutes (VBMI)
// and byte compress (VBMI2), on top of the above, as from Ice Lake and Zen 4
// on; the check includes the OS saving the vector registers.
bool has_avx512() {
  return has_avx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2");
}
#endif

const Kernels* kernels_for(Level level) {
  switch (level) {
    case Level::kScalar: return &kernel::scalar::kKernels;
#if PKGDOC_X86
    case Level::kSse2: return &kernel::sse2::kKernels;
    case Level::kAvx2: return has_avx2() ? &kernel::avx2::kKernels : nullptr;
    case Level::kAvx512: return has_avx512() ? &kernel::avx512::kKernels : nullptr;
#endif
#if PKGDOC_NEON
    case Level::kNeon: return &kernel::neon::kKernels;
#endif
#if PKGDOC_SIMD128
    case Level::kSimd128: return &kernel::simd128::kKernels;
#endif
    default: return nullptr;
  }
}

}  // namespace

namespace detail {

const Kernels* choose() {
  const Kernels* k = kernels_for(best_simd_level());
  if (const char* env = std::getenv("PKGDOC_SIMD")) {
    for (Level level : kLevels) {
      if (std::strcmp(env, level_name(level)) == 0) {
        if (const Kernels* wanted = kernels_for(level)) k = wanted;
      }
    }
  }
  return k;
}

// Chosen as the module loads, before any thread can call in, and changed
// after that only by tests that force a level.
const Kernels* current = choose();

}  // namespace detail

const char* level_name(Level level) {
  switch (level) {
    case Level::kScalar: return "scalar";
    case Level::kSse2: return "sse2";
    case Level::kAvx2: return "avx2";
    case Level::kAvx512: return "avx512";
    case Level::kNeon: return "neon";
    case Level::kSimd128: return "simd128";
  }
  return "scalar";
}

Level best_simd_level() {
#if PKGDOC_X86
  __builtin_cpu_init();
  return has_avx512() ? Level::kAvx512 : has_avx2() ? Level::kAvx2 : Level::kSse2;
#elif PKGDOC_NEON
  return Level::kNeon;
#elif PKGDOC_SIMD128
  return Level::kSimd128;
#else
  return Level::kScalar;
#endif
}

bool level_supported(Level level) {
#if PKGDOC_X86
  __builtin_cpu_init();
#endif
  return kernels_for(level) != nullptr;
}

Level simd_level() { return kernels().level; }

bool force_simd_level(Level level) {
  if (!level_supported(level)) return false;
  detail::current = kernels_for(level);
  return true;
}

}  // namespace pkgdoc::json::simd
