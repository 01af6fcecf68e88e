// The label engine's functions as this library calls them, and the
// process-wide table that holds their addresses.
//
// The engine is a separate library, found beside this one and resolved by
// name. The table is rewritten by every core object construction; an entry
// the engine does not export stays null. Callers go through the wrappers in
// label_engine.h, which never call a null entry.
#ifndef SECLABEL_CORE_ENGINE_LABEL_ENGINE_API_H_
#define SECLABEL_CORE_ENGINE_LABEL_ENGINE_API_H_

#include <cstdint>

#include "api/seclabel_core.h"

namespace seclabel::engine {

// The engine's streaming SM3 state; the caller owns its 104 bytes.
struct Sm3Context {
  uint32_t state[8];
  uint8_t buffer[64];
  uint64_t bitCount;
};
static_assert(sizeof(Sm3Context) == 104);

constexpr uint32_t kUserInfoSize = 72;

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
using LabelReadClassificationLevelFn = int32_t (*)(uint8_t* info, const uint8_t* header);
using LabelReadAccessScopeFn = int32_t (*)(const uint8_t* header, uint32_t* scope);
using UmOpenDeviceFn = int32_t (*)(const char* userName, const char* pin);
using UmGetUserInfoFn = int32_t (*)(uint8_t* info);
using UmChangePinFn = int32_t (*)(const char* userName, const char* oldPin, const char* newPin);
using UmCloseDeviceFn = int32_t (*)();
using UmImportKeyFn = int32_t (*)(int32_t a1, int32_t a2, int32_t a3, const char* userName,
                                  const char* pin);
using Sm3HashFn = int32_t (*)(const uint8_t* data, uint32_t length, uint8_t* digest);
using Sm3HashInitFn = int32_t (*)(Sm3Context* context, const uint8_t* reserved, uint32_t length);
using Sm3HashPendingFn = int32_t (*)(Sm3Context* context, const uint8_t* data, uint32_t length);
using Sm3HashFinalFn = int32_t (*)(uint8_t* digest, Sm3Context* context);
using Sm3HmacFn = int32_t (*)(const uint8_t* key, uint32_t keyLength, const uint8_t* data,
                              uint32_t length, uint8_t* mac);
}

// The 21 entries, in the order they are resolved.
struct LabelEngineApi {
  LabelVersionFn label_version;
  IsLabelFileFn is_label_file;
  IsLabelFragmentFn is_label_fragment;
  LabelOpenKeyFn label_open_key;
  LabelOpenFileKeyFn label_open_filekey;
  LabelCloseKeyFn label_close_key;
  LabelComputeHeaderFn label_compute_header;
  LabelEncodeFn label_encode;
  LabelDecodeFn label_decode;
  LabelReadClassificationLevelFn label_read_classificationLevel;
  LabelReadAccessScopeFn label_read_accessScope;
  UmOpenDeviceFn UmOpenDevice;
  UmGetUserInfoFn UmGetUserInfo;
  UmChangePinFn UmChangePIN;
  UmCloseDeviceFn UmCloseDevice;
  UmImportKeyFn UmImportKey;
  Sm3HashFn Sm3Hash;
  Sm3HashInitFn Sm3HashInit;
  Sm3HashPendingFn Sm3HashPending;
  Sm3HashFinalFn Sm3HashFinal;
  Sm3HmacFn Sm3Hmac;
};

// The process-wide table. Zero until the first successful load.
extern LabelEngineApi labelEngineApi;

// The engine's file name beside this library.
extern const char* const kLabelEngineFileName;

// Loads the engine from this library's own folder and overwrites every entry
// of the table with the address resolved from that load (null for a name the
// engine lacks). When the engine cannot be loaded, writes
// "LoadLibraryA <path> error <code>" to the debugger output and leaves the
// table as it was. Returns true when the engine was loaded.
bool loadLabelEngine();

}  // namespace seclabel::engine

#endif  // SECLABEL_CORE_ENGINE_LABEL_ENGINE_API_H_
