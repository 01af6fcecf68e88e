// SPDX-License-Identifier: Apache-2.0
// The label engine's functions as this library calls them, and the
// process-wide table that holds their addresses.
//
// The engine is a separate library, found beside this one and resolved by
// name. The table is rewritten by every core object construction; an entry
// the engine does not export stays null. Callers go through the wrappers in
// label_engine.h, which never call a null entry.
//
// Threads read the table while another thread's object construction rewrites
// it. Each entry is therefore atomic: a reader sees either the address it
// held before or the one just stored, never a torn value, and a load always
// stores the same addresses again.
#ifndef SECLABEL_CORE_ENGINE_LABEL_ENGINE_API_H_
#define SECLABEL_CORE_ENGINE_LABEL_ENGINE_API_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "label_sm3_context.h"
#include "seclabel/seclabel_core.h"

namespace seclabel::engine {

// The engine's streaming SM3 state; the caller owns its 104 bytes. It is the
// engine's own declaration, not a copy: the SM3 entries are called through
// pointers whose types must be those of the functions they reach.
using Sm3Context = ::Sm3Context;
static_assert(sizeof(Sm3Context) == 104);

constexpr uint32_t kUserInfoSize = 72;
// The engine's block: 256 plain bytes, encoded into 264 (checked against the engine's header).
constexpr uint32_t kPlainBlockSize = 256;
constexpr uint32_t kEncodedBlockSize = 264;

extern "C" {
using LabelVersionFn = uint32_t (*)();
using IsLabelFileFn = int32_t (*)(const uint8_t* header);
using IsLabelFragmentFn = int32_t (*)(const uint8_t* first792, int32_t* isFragment);
using LabelOpenKeyFn = int32_t (*)(KeyHandle* key, uint8_t level);
using LabelOpenFileKeyFn = int32_t (*)(KeyHandle* key, const uint8_t* header, uint8_t* info);
using LabelCloseKeyFn = void (*)(KeyHandle* key);
using LabelComputeHeaderFn = int32_t (*)(KeyHandle key, uint8_t* header, const uint8_t* info);
using LabelEncodeFn = int32_t (*)(KeyHandle key, const uint8_t* plain, uint8_t* encoded);
using LabelDecodeFn = int32_t (*)(KeyHandle key, const uint8_t* encoded, uint8_t* plain);
using LabelEncodeBlocksFn = int32_t (*)(KeyHandle key, const uint8_t* plain, uint8_t* encoded,
                                        uint32_t count);
using LabelDecodeBlocksFn = int32_t (*)(KeyHandle key, const uint8_t* encoded, uint8_t* plain,
                                        uint32_t count);
using LabelEncodeBlocksSm3Fn = int32_t (*)(KeyHandle key, const uint8_t* plain, uint8_t* encoded,
                                           uint32_t count, Sm3Context* context,
                                           uint32_t digestBytes);
using LabelDecodeBlocksSm3Fn = int32_t (*)(KeyHandle key, const uint8_t* encoded, uint8_t* plain,
                                           uint32_t count, Sm3Context* context,
                                           uint32_t digestBytes);
using LabelReadClassificationLevelFn = int32_t (*)(uint8_t* info, const uint8_t* header);
using LabelReadAccessScopeFn = int32_t (*)(const uint8_t* header, uint32_t* scope);
using UmOpenDeviceFn = int32_t (*)(const char* userName, const char* pin);
using UmGetUserInfoFn = int32_t (*)(uint8_t* info);
using UmChangePinFn = int32_t (*)(const char* userName, const char* oldPin, const char* newPin);
using UmCloseDeviceFn = int32_t (*)();
using UmImportKeyFn = int32_t (*)(int32_t slot, int32_t kind, int32_t size, const char* userName,
                                  const char* pin);
using Sm3HashFn = int32_t (*)(const uint8_t* data, uint32_t length, uint8_t* digest);
using Sm3HashInitFn = int32_t (*)(Sm3Context* context, const uint8_t* reserved, uint32_t length);
using Sm3HashPendingFn = int32_t (*)(Sm3Context* context, const uint8_t* data, uint32_t length);
using Sm3HashFinalFn = int32_t (*)(uint8_t* digest, Sm3Context* context);
using Sm3HmacFn = int32_t (*)(const uint8_t* key, uint32_t keyLength, const uint8_t* data,
                              uint32_t length, uint8_t* mac);
}

// One entry of the table: a function address published atomically. Stores
// release and loads acquire. It reads as the plain function pointer it holds
// (so `entry(args)`, `if (entry)` and `Fn fn = entry` work), and copying an
// entry copies the address it holds at that moment.
template <typename Fn>
class EngineEntry {
 public:
  constexpr EngineEntry() noexcept = default;
  constexpr EngineEntry(Fn fn) noexcept : fn_(fn) {}  // NOLINT: reads as the pointer it holds
  constexpr EngineEntry(std::nullptr_t) noexcept {}   // NOLINT
  EngineEntry(const EngineEntry& other) noexcept : fn_(other.load()) {}
  EngineEntry& operator=(const EngineEntry& other) noexcept {
    store(other.load());
    return *this;
  }
  EngineEntry& operator=(Fn fn) noexcept {
    store(fn);
    return *this;
  }
  EngineEntry& operator=(std::nullptr_t) noexcept {
    store(nullptr);
    return *this;
  }

  Fn load() const noexcept { return fn_.load(std::memory_order_acquire); }
  void store(Fn fn) noexcept { fn_.store(fn, std::memory_order_release); }
  operator Fn() const noexcept { return load(); }  // NOLINT: reads as the pointer it holds

 private:
  std::atomic<Fn> fn_{nullptr};
};

// The 21 entries every engine has, in the order they are resolved, then the
// optional ones: an engine without them works as well, only slower.
struct LabelEngineApi {
  EngineEntry<LabelVersionFn> label_version;
  EngineEntry<IsLabelFileFn> is_label_file;
  EngineEntry<IsLabelFragmentFn> is_label_fragment;
  EngineEntry<LabelOpenKeyFn> label_open_key;
  EngineEntry<LabelOpenFileKeyFn> label_open_filekey;
  EngineEntry<LabelCloseKeyFn> label_close_key;
  EngineEntry<LabelComputeHeaderFn> label_compute_header;
  EngineEntry<LabelEncodeFn> label_encode;
  EngineEntry<LabelDecodeFn> label_decode;
  EngineEntry<LabelReadClassificationLevelFn> label_read_classificationLevel;
  EngineEntry<LabelReadAccessScopeFn> label_read_accessScope;
  EngineEntry<UmOpenDeviceFn> UmOpenDevice;
  EngineEntry<UmGetUserInfoFn> UmGetUserInfo;
  EngineEntry<UmChangePinFn> UmChangePIN;
  EngineEntry<UmCloseDeviceFn> UmCloseDevice;
  EngineEntry<UmImportKeyFn> UmImportKey;
  EngineEntry<Sm3HashFn> Sm3Hash;
  EngineEntry<Sm3HashInitFn> Sm3HashInit;
  EngineEntry<Sm3HashPendingFn> Sm3HashPending;
  EngineEntry<Sm3HashFinalFn> Sm3HashFinal;
  EngineEntry<Sm3HmacFn> Sm3Hmac;
  // Optional: count blocks in one call, as count calls of label_encode or
  // label_decode would code them.
  EngineEntry<LabelEncodeBlocksFn> label_encode_blocks;
  EngineEntry<LabelDecodeBlocksFn> label_decode_blocks;
  // Optional: the same runs, and on success Sm3HashPending over their first
  // digestBytes plain bytes, in one call (the engine may weave the two).
  EngineEntry<LabelEncodeBlocksSm3Fn> label_encode_blocks_sm3;
  EngineEntry<LabelDecodeBlocksSm3Fn> label_decode_blocks_sm3;
};

// The process-wide table. Zero until the first successful load.
extern LabelEngineApi labelEngineApi;

// The engine's file name beside this library.
extern const char* const kLabelEngineFileName;

// Loads the engine from this library's own folder and overwrites every entry
// of the table with the address resolved from that load (null for a name the
// engine lacks). When the engine cannot be loaded, writes
// "LoadLibraryA <path> error <code>" to the debugger output and leaves the
// table as it was. Returns true when the engine was loaded. Safe from any
// thread: loads run one at a time, and each entry is published atomically.
[[nodiscard]] bool loadLabelEngine();

}  // namespace seclabel::engine

#endif  // SECLABEL_CORE_ENGINE_LABEL_ENGINE_API_H_
