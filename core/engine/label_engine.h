// SPDX-License-Identifier: Apache-2.0
// Calls into the label engine that are safe when the engine, or one of its
// functions, is missing: status calls then report ERR_ENGINE_UNAVAILABLE and
// no null entry is ever called.
#ifndef SECLABEL_CORE_ENGINE_LABEL_ENGINE_H_
#define SECLABEL_CORE_ENGINE_LABEL_ENGINE_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/label_engine_api.h"

namespace seclabel::engine {

using Digest = std::array<uint8_t, kDigestSize>;

[[nodiscard]] inline bool engineLoaded() { return labelEngineApi.label_version != nullptr; }

// Everything that reading and writing protected files needs: keys, headers,
// blocks and SM3. Operations on files check this first, so a partial engine
// never leaves a file half-written for want of a function.
[[nodiscard]] inline bool fileEngineAvailable() {
  const LabelEngineApi& api = labelEngineApi;
  return api.label_open_key && api.label_open_filekey && api.label_close_key &&
         api.label_compute_header && api.label_encode && api.label_decode && api.Sm3HashInit &&
         api.Sm3HashPending && api.Sm3HashFinal;
}

[[nodiscard]] inline int32_t openKey(KeyHandle& key, uint8_t level) {
  auto fn = labelEngineApi.label_open_key.load();
  return fn ? fn(&key, level) : ERR_ENGINE_UNAVAILABLE;
}

[[nodiscard]] inline int32_t openFileKey(KeyHandle& key, const FileHeader& header,
                                         HeaderInfo& info) {
  auto fn = labelEngineApi.label_open_filekey.load();
  return fn ? fn(&key, header.bytes, reinterpret_cast<uint8_t*>(&info)) : ERR_ENGINE_UNAVAILABLE;
}

inline void closeKey(KeyHandle& key) {
  if (auto fn = labelEngineApi.label_close_key.load()) fn(&key);
  key = 0;
}

[[nodiscard]] inline int32_t computeHeader(KeyHandle key, FileHeader& header,
                                           const HeaderInfo& info) {
  auto fn = labelEngineApi.label_compute_header.load();
  return fn ? fn(key, header.bytes, reinterpret_cast<const uint8_t*>(&info))
            : ERR_ENGINE_UNAVAILABLE;
}

[[nodiscard]] inline int32_t encodeBlock(KeyHandle key, const uint8_t* plain, uint8_t* encoded) {
  auto fn = labelEngineApi.label_encode.load();
  return fn ? fn(key, plain, encoded) : ERR_ENGINE_UNAVAILABLE;
}

[[nodiscard]] inline int32_t decodeBlock(KeyHandle key, const uint8_t* encoded, uint8_t* plain) {
  auto fn = labelEngineApi.label_decode.load();
  return fn ? fn(key, encoded, plain) : ERR_ENGINE_UNAVAILABLE;
}

// Whether the engine exports the optional block-run pair.
[[nodiscard]] inline bool blockRunsAvailable() {
  return labelEngineApi.label_encode_blocks != nullptr &&
         labelEngineApi.label_decode_blocks != nullptr;
}

// count consecutive blocks under one key: 256 plain bytes each into 264
// encoded ones and back. Through the engine's block-run pair when it has one,
// otherwise one block at a time; the bytes are the same either way. encoded
// may start at plain (coding in place); otherwise the buffers must not
// overlap. 0 when every block is coded, else the first failure (for decoding
// a block whose tag fails), and the output is then unspecified.
[[nodiscard]] inline int32_t encodeBlocks(KeyHandle key, const uint8_t* plain, uint8_t* encoded,
                                          size_t count) {
  if (auto fn = labelEngineApi.label_encode_blocks.load()) {
    // Runs from the last piece back, as the engine runs its blocks, so that
    // coding in place never overwrites plain bytes not yet coded.
    constexpr size_t kMaxCall = size_t{1} << 20;
    size_t end = count;
    while (end > 0) {
      const size_t n = end % kMaxCall == 0 ? kMaxCall : end % kMaxCall;
      const size_t first = end - n;
      const int32_t status = fn(key, plain + first * kPlainBlockSize,
                                encoded + first * kEncodedBlockSize, static_cast<uint32_t>(n));
      if (status != 0) return status;
      end = first;
    }
    return 0;
  }
  auto one = labelEngineApi.label_encode.load();
  if (one == nullptr) return ERR_ENGINE_UNAVAILABLE;
  for (size_t i = count; i > 0; --i) {
    const int32_t status =
        one(key, plain + (i - 1) * kPlainBlockSize, encoded + (i - 1) * kEncodedBlockSize);
    if (status != 0) return status;
  }
  return 0;
}

[[nodiscard]] inline int32_t decodeBlocks(KeyHandle key, const uint8_t* encoded, uint8_t* plain,
                                          size_t count) {
  if (auto fn = labelEngineApi.label_decode_blocks.load()) {
    constexpr size_t kMaxCall = size_t{1} << 20;
    for (size_t first = 0; first < count; first += kMaxCall) {
      const size_t n = count - first < kMaxCall ? count - first : kMaxCall;
      const int32_t status = fn(key, encoded + first * kEncodedBlockSize,
                                plain + first * kPlainBlockSize, static_cast<uint32_t>(n));
      if (status != 0) return status;
    }
    return 0;
  }
  auto one = labelEngineApi.label_decode.load();
  if (one == nullptr) return ERR_ENGINE_UNAVAILABLE;
  for (size_t i = 0; i < count; ++i) {
    const int32_t status = one(key, encoded + i * kEncodedBlockSize, plain + i * kPlainBlockSize);
    if (status != 0) return status;
  }
  return 0;
}

[[nodiscard]] inline int32_t readClassificationLevel(HeaderInfo& info, const FileHeader& header) {
  auto fn = labelEngineApi.label_read_classificationLevel.load();
  return fn ? fn(reinterpret_cast<uint8_t*>(&info), header.bytes) : ERR_ENGINE_UNAVAILABLE;
}

// A key opened for one operation's own use, closed on every path out of it.
class ScopedKey {
 public:
  ScopedKey() = default;
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;
  ~ScopedKey() { closeKey(key_); }
  KeyHandle& get() { return key_; }
  KeyHandle value() const { return key_; }

 private:
  KeyHandle key_ = 0;
};

// Streaming SM3 through the engine. Usable only when available() is true.
class Sm3 {
 public:
  [[nodiscard]] static bool available() {
    const LabelEngineApi& api = labelEngineApi;
    return api.Sm3HashInit && api.Sm3HashPending && api.Sm3HashFinal;
  }
  Sm3() { labelEngineApi.Sm3HashInit(&context_, nullptr, 0); }
  void update(const uint8_t* data, uint32_t length) {
    labelEngineApi.Sm3HashPending(&context_, data, length);
  }
  Digest finish() {
    Digest digest{};
    labelEngineApi.Sm3HashFinal(digest.data(), &context_);
    return digest;
  }
  // The engine's state, for the calls that code blocks and digest them.
  Sm3Context* context() { return &context_; }

 private:
  Sm3Context context_{};
};

// Whether the engine exports the optional pair that codes a run and digests
// its plain bytes in one call. Used only beside the block-run pair, whose
// calls it extends.
[[nodiscard]] inline bool digestRunsAvailable() {
  return blockRunsAvailable() && labelEngineApi.label_encode_blocks_sm3 != nullptr &&
         labelEngineApi.label_decode_blocks_sm3 != nullptr;
}

// One call of that pair: count blocks coded as encodeBlocks or decodeBlocks
// would, and on success the first digestBytes plain bytes added to sm3 (the
// input of encoding, the output of decoding). On failure sm3 is unchanged.
// ERR_ENGINE_UNAVAILABLE without the pair.
[[nodiscard]] inline int32_t encodeBlocksDigest(KeyHandle key, const uint8_t* plain,
                                                uint8_t* encoded, uint32_t count, Sm3& sm3,
                                                uint32_t digestBytes) {
  auto fn = labelEngineApi.label_encode_blocks_sm3.load();
  return fn ? fn(key, plain, encoded, count, sm3.context(), digestBytes) : ERR_ENGINE_UNAVAILABLE;
}
[[nodiscard]] inline int32_t decodeBlocksDigest(KeyHandle key, const uint8_t* encoded,
                                                uint8_t* plain, uint32_t count, Sm3& sm3,
                                                uint32_t digestBytes) {
  auto fn = labelEngineApi.label_decode_blocks_sm3.load();
  return fn ? fn(key, encoded, plain, count, sm3.context(), digestBytes) : ERR_ENGINE_UNAVAILABLE;
}

}  // namespace seclabel::engine

#endif  // SECLABEL_CORE_ENGINE_LABEL_ENGINE_H_
