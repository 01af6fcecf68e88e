// SPDX-License-Identifier: Apache-2.0
#include "cpu_paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace labelengine {
namespace {

// Indexed by the enum value, so the order must match CpuPath.
constexpr const char* kNames[kCpuPathCount] = {"portable", "aesni", "avx2-gfni", "avx512-gfni"};

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
bool Detect(CpuPath path) {
  // Needed if detection runs before the runtime's own constructors; repeating it is harmless.
  __builtin_cpu_init();
  switch (path) {
    case CpuPath::kPortable:
      return true;
    case CpuPath::kAesNi:
      return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
             __builtin_cpu_supports("aes");
    case CpuPath::kAvx2Gfni:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("gfni");
    case CpuPath::kAvx512Gfni:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("gfni");
  }
  return false;
}
bool DetectAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#else
bool Detect(CpuPath path) { return path == CpuPath::kPortable; }
bool DetectAvx2() { return false; }
#endif

}  // namespace

const char* CpuPathName(CpuPath path) {
  const auto i = static_cast<size_t>(path);
  return i < kCpuPathCount ? kNames[i] : "unknown";
}

bool CpuSupports(CpuPath path) {
  static const bool supported[kCpuPathCount] = {Detect(CpuPath::kPortable), Detect(CpuPath::kAesNi),
                                                Detect(CpuPath::kAvx2Gfni),
                                                Detect(CpuPath::kAvx512Gfni)};
  const auto i = static_cast<size_t>(path);
  return i < kCpuPathCount && supported[i];
}

bool CpuHasAvx2() {
  static const bool has = DetectAvx2();
  return has;
}

CpuPath ChooseCpuPath(const char* requested) {
  int ceiling = kCpuPathCount - 1;
  int named = -1;
  if (requested != nullptr && requested[0] != '\0') {
    for (int i = 0; i < kCpuPathCount; ++i) {
      if (std::strcmp(requested, kNames[i]) == 0) named = i;
    }
    if (named < 0) {
      char note[160];
      // The precision in %.40s keeps an overlong variable value from crowding out the rest of the
      // note.
      std::snprintf(note, sizeof note, "LABEL_ENGINE_CPU=%.40s is no code path; choosing by CPU",
                    requested);
      platform::DebugOutput(note);
    } else {
      ceiling = named;
    }
  }
  // Path 0 is portable and always supported, so the search ends there at the latest. On a CPU with
  // AES-NI and AVX2 but no GFNI, a ceiling of 3 steps to 2, then 1, and gives aesni.
  int chosen = ceiling;
  while (chosen > 0 && !CpuSupports(static_cast<CpuPath>(chosen))) --chosen;
  if (named >= 0 && chosen != named) {
    char note[160];
    std::snprintf(note, sizeof note, "LABEL_ENGINE_CPU=%s: this CPU lacks it; using %s",
                  kNames[ceiling], kNames[chosen]);
    platform::DebugOutput(note);
  }
  return static_cast<CpuPath>(chosen);
}

CpuPath ActiveCpuPath() {
  static const CpuPath path = ChooseCpuPath(std::getenv("LABEL_ENGINE_CPU"));
  return path;
}

}  // namespace labelengine
