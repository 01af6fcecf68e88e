// SPDX-License-Identifier: Apache-2.0
// The AVX2 kernel of the block tags with one scalar SM3 stream woven
// in (compiled with those features and BMI2; see simd_kernels.h).
#include "simd_avx2.h"
#include "simd_kernels.h"
#include "sm3_lanes.h"

namespace labelengine::simd {

size_t BlockTagsDigestAvx2(const uint32_t inner[8], const uint32_t outer[8], const uint8_t* blocks,
                          size_t count, uint8_t* tags8, uint32_t cs[8], const uint8_t* content,
                          size_t chunks) {
  // 4 scalar compressions per lane compression: about what the lanes cost
  // beside them, measured on a Zen 4 core.
  return lanes::Sm3Lanes<Avx2>::Tags<4>(inner, outer, blocks, count, tags8, cs, content, chunks);
}

}  // namespace labelengine::simd
