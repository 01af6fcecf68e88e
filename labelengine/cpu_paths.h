// SPDX-License-Identifier: Apache-2.0
// The code paths of the block ciphers and hashes, one per family of CPU
// features, and the one this process uses.
#ifndef SECLABEL_LABELENGINE_CPU_PATHS_H_
#define SECLABEL_LABELENGINE_CPU_PATHS_H_

#include <cstdint>

namespace labelengine {

// Ordered from the most portable to the fastest: a path needs the features of
// its own row (each row is checked on its own, not assumed from the one below).
enum class CpuPath : uint8_t {
  kPortable,    // plain C++, every CPU; the reference of the others
  kAesNi,       // SSSE3 + AES-NI: SM4's S-box through the AES S-box, 4 blocks per
                // register; the block tags on 8 SM3 lanes where the CPU has AVX2
  kAvx2AesNi,   // AVX2 + AES-NI: as kAvx2Vaes, the AES S-box on each 128-bit half
  kAvx2Vaes,    // AVX2 + VAES: the AES-NI S-box on 8 blocks per register, 8 SM3 lanes
  kAvx2Gfni,    // AVX2 + GFNI: 8 SM4 blocks, 8 SM3 lanes
  kAvx512Vaes,  // AVX-512 F/BW/VL + VAES: the AES-NI S-box on 16 blocks, 16 SM3 lanes
  kAvx512Gfni,  // AVX-512 F/BW/VL + GFNI: 16 SM4 blocks, 16 SM3 lanes
};
// One SM3 stream: scalar rounds on every path; every path but the portable
// one uses BMI2's rotates where the CPU has them (with AVX2), and the AVX-512
// paths expand the message on AVX-512VL registers (with BMI1 and BMI2).
inline constexpr int kCpuPathCount = 7;

// "portable", "aesni", "avx2-aesni", "avx2-vaes", "avx2-gfni", "avx512-vaes",
// "avx512-gfni".
const char* CpuPathName(CpuPath path);

// True when this CPU (and operating system) can run the path.
[[nodiscard]] bool CpuSupports(CpuPath path);

// True when this CPU (and operating system) has AVX2.
[[nodiscard]] bool CpuHasAvx2();

// The path of this process, chosen once: the fastest the CPU supports, or the
// one named by the environment variable LABEL_ENGINE_CPU. A named path the CPU
// lacks is never used: the fastest supported path below it is, and a note
// saying so goes to the debugger output. An unknown name is a note too, and
// the choice is then made as without the variable.
CpuPath ActiveCpuPath();

// The choice ActiveCpuPath makes for a variable value (null: none) on this CPU.
CpuPath ChooseCpuPath(const char* requested);

}  // namespace labelengine

#endif  // SECLABEL_LABELENGINE_CPU_PATHS_H_
