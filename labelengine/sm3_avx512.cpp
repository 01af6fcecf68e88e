// SPDX-License-Identifier: Apache-2.0
// The SM3 compression of one stream on the AVX-512 paths (compiled for
// AVX-512F/VL, BMI1 and BMI2; see sm3_avx512_stream.h), with nothing woven in.
#include "simd_kernels.h"
#include "sm3_avx512_stream.h"

namespace labelengine::simd {

void Sm3CompressAvx512(uint32_t state[8], const uint8_t* blocks, size_t count) {
  CompressHooked(state, blocks, count, [](auto) {});
}

}  // namespace labelengine::simd
