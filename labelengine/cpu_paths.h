// SPDX-License-Identifier: Apache-2.0
// The code paths of the block ciphers and hashes, one per family of CPU
// features, and the one this process uses.
#pragma once

#include <cstdint>

namespace labelengine {

// Ordered from the most portable to the fastest: a path needs the features of
// its own row (each row is checked on its own, not assumed from the one below).
enum class CpuPath : uint8_t {
  kPortable,    // plain C++, every CPU; the reference of the others
  kAesNi,       // SSSE3 + AES-NI: SM4's S-box through the AES S-box, 4 blocks at
                // once; the block tags on 8 SM3 lanes where the CPU has AVX2
  kAvx2Gfni,    // AVX2 + GFNI: 8 SM4 blocks, 8 SM3 lanes
  kAvx512Gfni,  // AVX-512 F/BW/VL + GFNI: 16 SM4 blocks, 16 SM3 lanes
};
inline constexpr int kCpuPathCount = 4;

// "portable", "aesni", "avx2-gfni", "avx512-gfni".
const char* CpuPathName(CpuPath path);

// True when this CPU (and operating system) can run the path.
bool CpuSupports(CpuPath path);

// True when this CPU (and operating system) has AVX2.
bool CpuHasAvx2();

// The path of this process, chosen once: the fastest the CPU supports, or the
// one named by the environment variable LABEL_ENGINE_CPU. A named path the CPU
// lacks is never used: the fastest supported path below it is, and a note
// saying so goes to the debugger output. An unknown name is a note too, and
// the choice is then made as without the variable.
CpuPath ActiveCpuPath();

// The choice ActiveCpuPath makes for a variable value (null: none) on this CPU.
CpuPath ChooseCpuPath(const char* requested);

}  // namespace labelengine
