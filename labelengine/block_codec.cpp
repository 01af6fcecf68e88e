// SPDX-License-Identifier: Apache-2.0
#include "block_codec.h"

#include <cstring>

#include "bytes.h"
#include "secret/secret.h"
#include "simd_kernels.h"

namespace labelengine {
namespace {

constexpr size_t kPlain = LABEL_PLAIN_BLOCK_SIZE;
constexpr size_t kTag = LABEL_BLOCK_TAG_SIZE;
constexpr size_t kEncoded = LABEL_ENCODED_BLOCK_SIZE;
static_assert(kPlain + kTag == kEncoded);

// Blocks coded together: the tags of a run are computed this many at a time,
// as many as the widest tag kernel takes in one call.
constexpr size_t kRun = 32;

void CounterBlock(const uint8_t tag[kTag], uint8_t iv[kSm4BlockSize]) {
  std::memcpy(iv, tag, kTag);
  std::memset(iv + kTag, 0, kSm4BlockSize - kTag);
}

// Below this many blocks the lanes cost more than one tag after another: a
// many-lane call costs the same whatever number of its lanes are used.
constexpr size_t kMinLanes = 4;

// The tags of count <= kRun consecutive 256-byte blocks.
void Tags(const HmacSm3Key& mac, CpuPath path, const uint8_t* plains, size_t count, uint8_t* tags) {
#ifdef LABELENGINE_X86_KERNELS
  size_t lanes = 0;
  simd::BlockTagsFn kernel = nullptr;
  if ((path == CpuPath::kAvx512Gfni || path == CpuPath::kAvx512Vaes) && CpuSupports(path)) {
    lanes = simd::kAvx512TagLanes;
    kernel = simd::BlockTagsAvx512;
  } else if (path != CpuPath::kPortable && CpuSupports(path) && CpuHasAvx2()) {
    lanes = simd::kAvx2TagLanes;
    kernel = simd::BlockTagsAvx2;
  }
  while (kernel != nullptr && count >= kMinLanes) {
    const size_t n = count < lanes ? count : lanes;
    kernel(mac.InnerMidstate(), mac.OuterMidstate(), plains, n, tags);
    plains += n * kPlain;
    tags += n * kTag;
    count -= n;
  }
#endif
  static_cast<void>(path);
  uint8_t full[kSm3DigestSize];
  for (size_t i = 0; i < count; ++i) {
    mac.Mac(plains + i * kPlain, kPlain, full);
    std::memcpy(tags + i * kTag, full, kTag);
  }
  seclabel::common::wipeMemory(full, sizeof full);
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

namespace {

#if defined(LABELENGINE_X86_KERNELS) && defined(__x86_64__)
struct StitchedKernels {
  simd::EncodeStitchedFn encode = nullptr;
  simd::DecodeStitchedFn decode = nullptr;
};

StitchedKernels StitchedFor(CpuPath path) {
  if (!CpuSupports(path)) return {};
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("bmi") || !__builtin_cpu_supports("bmi2")) return {};
  if (path == CpuPath::kAvx512Gfni) {
    return {simd::EncodeStitchedAvx512Gfni, simd::DecodeStitchedAvx512Gfni};
  }
  if (path == CpuPath::kAvx512Vaes) {
    return {simd::EncodeStitchedAvx512Vaes, simd::DecodeStitchedAvx512Vaes};
  }
  return {};
}

// The digest's bytes of the run starting at block `first` of n blocks.
size_t DigestOfRun(size_t digestBytes, size_t first, size_t n) {
  const size_t from = first * kPlain;
  if (digestBytes <= from) return 0;
  const size_t bytes = digestBytes - from;
  return bytes < n * kPlain ? bytes : n * kPlain;
}

bool Overlap(const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize) {
  const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x < y + bSize && y < x + aSize;
}
#endif

}  // namespace

bool DigestStitchedOn(CpuPath path) {
#if defined(LABELENGINE_X86_KERNELS) && defined(__x86_64__)
  return StitchedFor(path).encode != nullptr;
#else
  static_cast<void>(path);
  return false;
#endif
}

void EncodeBlocksDigest(const KeyObject& key, const uint8_t* in256s, uint8_t* out264s, size_t count,
                        Sm3State* sm3, size_t digestBytes, CpuPath path) {
#if defined(LABELENGINE_X86_KERNELS) && defined(__x86_64__)
  const StitchedKernels kernels = StitchedFor(path);
  // Woven only from a whole SM3 block on, and never in place: the digest
  // reads the plain bytes the run would overwrite.
  if (kernels.encode != nullptr && (sm3->bitCount >> 3) % kSm3BlockSize == 0 &&
      !Overlap(in256s, count * kPlain, out264s, count * kEncoded)) {
    for (size_t first = 0; first < count; first += kRun) {
      const size_t n = count - first < kRun ? count - first : kRun;
      const uint8_t* in = in256s + first * kPlain;
      const size_t bytes = DigestOfRun(digestBytes, first, n);
      const size_t whole = bytes / kSm3BlockSize;
      kernels.encode(key.blockMac.InnerMidstate(), key.blockMac.OuterMidstate(),
                     key.dataCipher.RoundKeys(), in, out264s + first * kEncoded, n, sm3->state, in,
                     whole);
      sm3->bitCount += static_cast<uint64_t>(whole) * kSm3BlockSize * 8;
      Sm3Update(sm3, in + whole * kSm3BlockSize, bytes - whole * kSm3BlockSize);
    }
    return;
  }
#endif
  Sm3Update(sm3, in256s, digestBytes);
  EncodeBlocks(key, in256s, out264s, count, path);
}

int32_t DecodeBlocksDigest(const KeyObject& key, const uint8_t* in264s, uint8_t* out256s,
                           size_t count, Sm3State* sm3, size_t digestBytes, CpuPath path) {
  Sm3State s = *sm3;
  int32_t status = LABEL_OK;
#if defined(LABELENGINE_X86_KERNELS) && defined(__x86_64__)
  const StitchedKernels kernels = StitchedFor(path);
  if (kernels.decode != nullptr && (s.bitCount >> 3) % kSm3BlockSize == 0) {
    // Decoded into a buffer of its own, given out once its tags hold; the
    // run after it reads only its own input, so in place works as apart.
    SecretBytes<kRun * kPlain> plain;
    uint8_t tags[kRun * kTag];
    for (size_t first = 0; first < count && status == LABEL_OK; first += kRun) {
      const size_t n = count - first < kRun ? count - first : kRun;
      const uint8_t* in = in264s + first * kEncoded;
      const size_t bytes = DigestOfRun(digestBytes, first, n);
      const size_t whole = bytes / kSm3BlockSize;
      kernels.decode(key.blockMac.InnerMidstate(), key.blockMac.OuterMidstate(),
                     key.dataCipher.RoundKeys(), in, plain.data(), n, tags, s.state, whole);
      for (size_t i = 0; i < n; ++i) {
        if (!ConstantTimeEqual(tags + i * kTag, in + i * kEncoded, kTag)) status = LABEL_E_DECODE;
      }
      if (status != LABEL_OK) break;
      s.bitCount += static_cast<uint64_t>(whole) * kSm3BlockSize * 8;
      Sm3Update(&s, plain.data() + whole * kSm3BlockSize, bytes - whole * kSm3BlockSize);
      std::memcpy(out256s + first * kPlain, plain.data(), n * kPlain);
    }
    seclabel::common::wipeMemory(tags, sizeof tags);
    if (status == LABEL_OK) *sm3 = s;
    WipeObject(&s);
    return status;
  }
#endif
  status = DecodeBlocks(key, in264s, out256s, count, path);
  if (status == LABEL_OK) {
    Sm3Update(&s, out256s, digestBytes);
    *sm3 = s;
  }
  WipeObject(&s);
  return status;
}

}  // namespace labelengine
