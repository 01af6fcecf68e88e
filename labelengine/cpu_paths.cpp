// SPDX-License-Identifier: Apache-2.0
#include "cpu_paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#endif

namespace labelengine {
namespace {

constexpr const char* kNames[kCpuPathCount] = {
    "portable", "aesni", "avx2-aesni", "avx2-vaes", "avx2-gfni", "avx512-vaes", "avx512-gfni"};

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// VAES from CPUID leaf 7 (ECX bit 9): not every compiler's
// __builtin_cpu_supports knows its name. The registers it works on are
// checked by the "avx2" or "avx512f" test beside it.
bool HasVaes() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && ((c >> 9) & 1u) != 0;
}

bool Detect(CpuPath path) {
  __builtin_cpu_init();
  switch (path) {
    case CpuPath::kPortable:
      return true;
    case CpuPath::kAesNi:
      return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
             __builtin_cpu_supports("aes");
    case CpuPath::kAvx2AesNi:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("aes");
    case CpuPath::kAvx2Vaes:
      return __builtin_cpu_supports("avx2") && HasVaes();
    case CpuPath::kAvx2Gfni:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("gfni");
    case CpuPath::kAvx512Vaes:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vl") && HasVaes();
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
  struct Table {
    bool supported[kCpuPathCount];
    Table() {
      for (int p = 0; p < kCpuPathCount; ++p) supported[p] = Detect(static_cast<CpuPath>(p));
    }
  };
  static const Table table;
  const auto i = static_cast<size_t>(path);
  return i < kCpuPathCount && table.supported[i];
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
      std::snprintf(note, sizeof note, "LABEL_ENGINE_CPU=%.40s is no code path; choosing by CPU",
                    requested);
      platform::DebugOutput(note);
    } else {
      ceiling = named;
    }
  }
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
