// SPDX-License-Identifier: Apache-2.0
// The AVX2 kernel of the block tags: up to two groups of 8 SM3 lanes
// (compiled for AVX2 alone, so that the AES-NI path uses it on CPUs with AVX2
// but no GFNI; see simd_kernels.h).
#include "simd_avx2.h"
#include "simd_kernels.h"
#include "sm3_lanes.h"

namespace labelengine::simd {

void BlockTagsAvx2(const uint32_t inner[8], const uint32_t outer[8], const uint8_t* blocks,
                   size_t count, uint8_t* tags8) {
  // Two groups of 8 lanes at once where there are blocks for both, when the
  // CPU mode has the 16 vector registers that hold both groups' states (a
  // 32-bit build has 8, and keeps to one group at a time).
  constexpr bool kTwoGroups = sizeof(void*) == 8;
  constexpr size_t kLanes = Avx2::kLanes;
  if (count <= kLanes) {
    lanes::Sm3Lanes<Avx2>::Tags(inner, outer, blocks, count, tags8);
  } else if constexpr (kTwoGroups) {
    lanes::Sm3Lanes<Avx2>::GroupTags<2>(inner, outer, blocks, count, tags8);
  } else {
    lanes::Sm3Lanes<Avx2>::Tags(inner, outer, blocks, kLanes, tags8);
    lanes::Sm3Lanes<Avx2>::Tags(inner, outer, blocks + 256 * kLanes, count - kLanes,
                                tags8 + 8 * kLanes);
  }
}

}  // namespace labelengine::simd
