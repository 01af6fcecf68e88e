// SPDX-License-Identifier: Apache-2.0
#include "block_codec.h"

#include <cstring>

#include "bytes.h"
#include "secure.h"
#include "simd_kernels.h"
#include "sm3.h"

namespace labelengine {
namespace {

constexpr size_t kPlain = LABEL_PLAIN_BLOCK_SIZE;
constexpr size_t kTag = LABEL_BLOCK_TAG_SIZE;
constexpr size_t kEncoded = LABEL_ENCODED_BLOCK_SIZE;
static_assert(kPlain + kTag == kEncoded);

// Blocks coded together: the tags of a run are computed this many at a time.
constexpr size_t kRun = 16;

void CounterBlock(const uint8_t tag[kTag], uint8_t iv[kSm4BlockSize]) {
  std::memcpy(iv, tag, kTag);
  std::memset(iv + kTag, 0, kSm4BlockSize - kTag);
}

// Below this many blocks the lanes cost more than one tag after another: a
// many-lane call costs the same whatever number of its lanes are used.
constexpr size_t kMinLanes = 4;

// The lane kernels of a path: none on the portable path or one the CPU lacks.
struct TagKernels {
  size_t lanes = 0;
  simd::BlockTagsFn tags = nullptr;
  simd::BlockTagsDigestFn tagsDigest = nullptr;
};

TagKernels TagKernelsOf(CpuPath path) {
#ifdef LABELENGINE_X86_KERNELS
  const bool bmi2 = CpuHasBmi2();
  if ((path == CpuPath::kAvx512Gfni || path == CpuPath::kAvx512Vaes) && CpuSupports(path)) {
    return {simd::kAvx512TagLanes, simd::BlockTagsAvx512,
            bmi2 ? simd::BlockTagsDigestAvx512 : nullptr};
  }
  if (path != CpuPath::kPortable && CpuSupports(path) && CpuHasAvx2()) {
    return {simd::kAvx2TagLanes, simd::BlockTagsAvx2, bmi2 ? simd::BlockTagsDigestAvx2 : nullptr};
  }
#endif
  static_cast<void>(path);
  return {};
}

// The tags of count <= kRun consecutive 256-byte blocks. With a chaining
// value cs, also runs the SM3 compression over `chunks` 64-byte blocks at
// content (woven into the lanes where the path has them).
void Tags(const HmacSm3Key& mac, CpuPath path, const uint8_t* plains, size_t count, uint8_t* tags,
          uint32_t* cs = nullptr, const uint8_t* content = nullptr, size_t chunks = 0) {
  const TagKernels kernels = TagKernelsOf(path);
  while (kernels.tags != nullptr && count >= kMinLanes) {
    const size_t n = count < kernels.lanes ? count : kernels.lanes;
    if (cs != nullptr && kernels.tagsDigest != nullptr) {
      const size_t ran = kernels.tagsDigest(mac.InnerMidstate(), mac.OuterMidstate(), plains, n,
                                            tags, cs, content, chunks);
      content += ran * kSm3BlockSize;
      chunks -= ran;
    } else {
      kernels.tags(mac.InnerMidstate(), mac.OuterMidstate(), plains, n, tags);
    }
    plains += n * kPlain;
    tags += n * kTag;
    count -= n;
  }
  if (cs != nullptr && chunks != 0) Sm3Compress(cs, content, chunks);
  uint8_t full[kSm3DigestSize];
  for (size_t i = 0; i < count; ++i) {
    mac.Mac(plains + i * kPlain, kPlain, full);
    std::memcpy(tags + i * kTag, full, kTag);
  }
  platform::SecureWipe(full, sizeof full);
}

bool Overlap(const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize) {
  const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x < y + bSize && y < x + aSize;
}

}  // namespace

void EncodeBlock(const KeyObject& key, const uint8_t* in256, uint8_t* out264) {
  // Work on copies: in place, the output is shifted 8 bytes against the input.
  SecretBytes<kPlain> plain;
  std::memcpy(plain.data(), in256, kPlain);
  uint8_t mac[kSm3DigestSize];
  key.blockMac.Mac(plain.data(), kPlain, mac);
  uint8_t iv[kSm4BlockSize];
  CounterBlock(mac, iv);
  std::memcpy(out264, mac, kTag);
  key.dataCipher.CtrXor(iv, plain.data(), out264 + kTag, kPlain);
}

int32_t DecodeBlock(const KeyObject& key, const uint8_t* in264, uint8_t* out256) {
  uint8_t iv[kSm4BlockSize];
  CounterBlock(in264, iv);
  SecretBytes<kPlain> plain;
  key.dataCipher.CtrXor(iv, in264 + kTag, plain.data(), kPlain);
  uint8_t mac[kSm3DigestSize];
  key.blockMac.Mac(plain.data(), kPlain, mac);
  if (!ConstantTimeEqual(mac, in264, kTag)) return LABEL_E_DECODE;
  std::memcpy(out256, plain.data(), kPlain);
  return LABEL_OK;
}

void EncodeBlocks(const KeyObject& key, const uint8_t* in256s, uint8_t* out264s, size_t count,
                  CpuPath path) {
  // Runs from the last to the first: coding in place, each run's output only
  // covers input of its own run (copied first) and of runs already coded.
  SecretBytes<kRun * kPlain> plain;
  uint8_t tags[kRun * kTag];
  size_t end = count;
  while (end > 0) {
    const size_t n = end % kRun == 0 ? kRun : end % kRun;
    const size_t first = end - n;
    std::memcpy(plain.data(), in256s + first * kPlain, n * kPlain);
    Tags(key.blockMac, path, plain.data(), n, tags);
    uint64_t counters[kRun];
    uint8_t* out = out264s + first * kEncoded;
    for (size_t i = 0; i < n; ++i) {
      std::memcpy(out + i * kEncoded, tags + i * kTag, kTag);
      counters[i] = LoadBe64(tags + i * kTag);
    }
    key.dataCipher.CtrXorBlocksOnPath(path, counters, plain.data(), kPlain, out + kTag, kEncoded,
                                      n);
    end = first;
  }
}

int32_t DecodeBlocks(const KeyObject& key, const uint8_t* in264s, uint8_t* out256s, size_t count,
                     CpuPath path) {
  // Runs from the first to the last: coding in place, each run's output only
  // covers input of its own run (decrypted first) and of runs already coded.
  SecretBytes<kRun * kPlain> plain;
  uint8_t tags[kRun * kTag];
  for (size_t first = 0; first < count; first += kRun) {
    const size_t n = count - first < kRun ? count - first : kRun;
    const uint8_t* in = in264s + first * kEncoded;
    uint64_t counters[kRun];
    for (size_t i = 0; i < n; ++i) counters[i] = LoadBe64(in + i * kEncoded);
    key.dataCipher.CtrXorBlocksOnPath(path, counters, in + kTag, kEncoded, plain.data(), kPlain, n);
    Tags(key.blockMac, path, plain.data(), n, tags);
    for (size_t i = 0; i < n; ++i) {
      if (!ConstantTimeEqual(tags + i * kTag, in264s + (first + i) * kEncoded, kTag)) {
        return LABEL_E_DECODE;
      }
    }
    std::memcpy(out256s + first * kPlain, plain.data(), n * kPlain);
  }
  return LABEL_OK;
}

void EncodeBlocksDigest(const KeyObject& key, const uint8_t* in256s, uint8_t* out264s, size_t count,
                        Sm3State* s, size_t digestLength, CpuPath path) {
  // The woven digest goes from the first block on, so it needs its input
  // intact up to the end (not coded in place) and no bytes pending in s.
  if ((s->bitCount >> 3) % kSm3BlockSize != 0 ||
      Overlap(in256s, count * kPlain, out264s, count * kEncoded)) {
    Sm3Update(s, in256s, digestLength);
    EncodeBlocks(key, in256s, out264s, count, path);
    return;
  }
  SecretBytes<kRun * kPlain> plain;
  uint8_t tags[kRun * kTag];
  size_t left = digestLength;
  for (size_t first = 0; first < count; first += kRun) {
    const size_t n = count - first < kRun ? count - first : kRun;
    std::memcpy(plain.data(), in256s + first * kPlain, n * kPlain);
    const size_t chunks = (left < n * kPlain ? left : n * kPlain) / kSm3BlockSize;
    Tags(key.blockMac, path, plain.data(), n, tags, s->state, plain.data(), chunks);
    s->bitCount += uint64_t{chunks} * kSm3BlockSize * 8;
    left -= chunks * kSm3BlockSize;
    uint64_t counters[kRun];
    uint8_t* out = out264s + first * kEncoded;
    for (size_t i = 0; i < n; ++i) {
      std::memcpy(out + i * kEncoded, tags + i * kTag, kTag);
      counters[i] = LoadBe64(tags + i * kTag);
    }
    key.dataCipher.CtrXorBlocksOnPath(path, counters, plain.data(), kPlain, out + kTag, kEncoded,
                                      n);
  }
  // Fewer than 64 bytes: the end of the digested part, within a block.
  if (left != 0) Sm3Update(s, in256s + (digestLength - left), left);
}

int32_t DecodeBlocksDigest(const KeyObject& key, const uint8_t* in264s, uint8_t* out256s,
                           size_t count, Sm3State* s, size_t digestLength, CpuPath path) {
  if ((s->bitCount >> 3) % kSm3BlockSize != 0) {
    const int32_t status = DecodeBlocks(key, in264s, out256s, count, path);
    if (status == LABEL_OK) Sm3Update(s, out256s, digestLength);
    return status;
  }
  Sm3State before = *s;
  SecretBytes<kRun * kPlain> plain;
  uint8_t tags[kRun * kTag];
  size_t left = digestLength;
  for (size_t first = 0; first < count; first += kRun) {
    const size_t n = count - first < kRun ? count - first : kRun;
    const uint8_t* in = in264s + first * kEncoded;
    uint64_t counters[kRun];
    for (size_t i = 0; i < n; ++i) counters[i] = LoadBe64(in + i * kEncoded);
    key.dataCipher.CtrXorBlocksOnPath(path, counters, in + kTag, kEncoded, plain.data(), kPlain, n);
    const size_t chunks = (left < n * kPlain ? left : n * kPlain) / kSm3BlockSize;
    Tags(key.blockMac, path, plain.data(), n, tags, s->state, plain.data(), chunks);
    s->bitCount += uint64_t{chunks} * kSm3BlockSize * 8;
    left -= chunks * kSm3BlockSize;
    for (size_t i = 0; i < n; ++i) {
      if (!ConstantTimeEqual(tags + i * kTag, in264s + (first + i) * kEncoded, kTag)) {
        *s = before;
        WipeObject(&before);
        return LABEL_E_DECODE;
      }
    }
    std::memcpy(out256s + first * kPlain, plain.data(), n * kPlain);
  }
  WipeObject(&before);
  if (left != 0) Sm3Update(s, out256s + (digestLength - left), left);
  return LABEL_OK;
}

}  // namespace labelengine
