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
  lanes::Sm3Lanes<Avx2>::TwoGroupTags(inner, outer, blocks, count, tags8);
}

}  // namespace labelengine::simd
