// SPDX-License-Identifier: Apache-2.0
// The engine's C functions (the 21 and the optional block-run pair): argument checks and status
// mapping around the internal modules. No exception leaves this file.
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "block_codec.h"
#include "device.h"
#include "header.h"
#include "hmac_sm3.h"
#include "key_objects.h"
#include "keystore.h"
#include "label_engine.h"
#include "platform.h"
#include "secret/secret.h"
#include "secure.h"
#include "sm3.h"

namespace {

using namespace labelengine;

// Turns exceptions into status codes, since one must not cross into a C caller. Running out of
// memory keeps its own code and needs the earlier handler; anything else is reported as
// LABEL_E_IO.
template <typename F>
int32_t Guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return LABEL_E_NO_MEMORY;
  } catch (...) {
    return LABEL_E_IO;
  }
}

// The public context and the internal hash state must agree in layout. ToState and FromState copy
// by the size of the destination field, so a field that grew on one side only would be read past
// its end on the other.
static_assert(sizeof(Sm3Context) == sizeof(Sm3State));
static_assert(offsetof(Sm3Context, buffer) == offsetof(Sm3State, buffer));
static_assert(offsetof(Sm3Context, bitCount) == offsetof(Sm3State, bitCount));

// Copies field by field instead of casting the pointer, which would break C++'s aliasing rules for
// two unrelated struct types.
void ToState(const Sm3Context* ctx, Sm3State* s) {
  std::memcpy(s->state, ctx->state, sizeof s->state);
  std::memcpy(s->buffer, ctx->buffer, sizeof s->buffer);
  s->bitCount = ctx->bitCount;
}

void FromState(const Sm3State& s, Sm3Context* ctx) {
  std::memcpy(ctx->state, s.state, sizeof ctx->state);
  std::memcpy(ctx->buffer, s.buffer, sizeof ctx->buffer);
  ctx->bitCount = s.bitCount;
}

// The arguments of a run with the digest of its plain bytes: a context, both
// buffers for a run of any blocks, and no more digest bytes than plain ones.
bool DigestRunArguments(const uint8_t* in, uint8_t* out, uint32_t count, const Sm3Context* ctx,
                        uint32_t digestBytes) {
  return ctx != nullptr && (count == 0 || (in != nullptr && out != nullptr)) &&
         uint64_t{digestBytes} <= uint64_t{LABEL_PLAIN_BLOCK_SIZE} * count;
}
}  // namespace

extern "C" {

LABEL_ENGINE_API uint32_t label_version(void) { return LABEL_ENGINE_VERSION; }

// Answers 0 for a null pointer too, not an error code. Only the magic and the format version are
// looked at, so 1 does not mean that the header is authentic.
LABEL_ENGINE_API int32_t is_label_file(const uint8_t* header256) {
  return header256 != nullptr && HasLabelMagic(header256) ? 1 : 0;
}

LABEL_ENGINE_API int32_t is_label_fragment(const uint8_t* first792, int32_t* isFragment) {
  if (first792 == nullptr || isFragment == nullptr) return LABEL_E_INVALID_ARG;
  // A fragment has an all-zero header area followed by at least one non-zero byte. A prefix of 792
  // zero bytes is thus no fragment: headerZero holds, but blockData stays false.
  bool headerZero = true;
  for (size_t i = 0; i < LABEL_FILE_HEADER_SIZE; ++i) headerZero = headerZero && first792[i] == 0;
  bool blockData = false;
  for (size_t i = LABEL_FILE_HEADER_SIZE; i < LABEL_FRAGMENT_PREFIX_SIZE; ++i) {
    blockData = blockData || first792[i] != 0;
  }
  *isFragment = headerZero && blockData ? 1 : 0;
  return LABEL_OK;
}

LABEL_ENGINE_API int32_t label_open_key(LabelKeyHandle* key, uint8_t level) {
  if (key == nullptr) return LABEL_E_INVALID_ARG;
  *key = 0;
  return Guarded([&]() -> int32_t {
    MasterKey master;
    int32_t status = LoadMasterKeyFromHome(true, &master);
    if (status != LABEL_OK) return status;
    LevelKey levelKey;
    DeriveLevelKey(master, level, &levelKey);
    FileSecret secret;
    // Every call draws a new file secret, so two files of the same level are encoded under
    // different keys. The secret reaches later readers wrapped in the header that
    // label_compute_header writes.
    if (!platform::RandomBytes(secret.data(), secret.size())) return LABEL_E_RANDOM;
    std::unique_ptr<KeyObject> object = MakeKeyObject(level, secret, levelKey);
    if (!object) return LABEL_E_NO_MEMORY;
    return RegisterKey(std::move(object), key);
  });
}

LABEL_ENGINE_API int32_t label_open_filekey(LabelKeyHandle* key, const uint8_t* header256,
                                            uint8_t* headerInfo206) {
  if (key == nullptr) return LABEL_E_INVALID_ARG;
  *key = 0;
  // Checked after the handle is zeroed, so the caller does not keep a stale handle value when
  // another argument is bad.
  if (header256 == nullptr || headerInfo206 == nullptr) return LABEL_E_INVALID_ARG;
  return Guarded([&]() -> int32_t {
    // Tested before the master key is loaded, so a file of another kind is reported as such even
    // where no master key can be had.
    if (!HasLabelMagic(header256)) return LABEL_E_BAD_HEADER;
    MasterKey master;
    int32_t status = LoadMasterKeyFromHome(false, &master);
    if (status != LABEL_OK) return status;
    // Receives the decrypted info first; the caller's buffer is filled only once the key is
    // registered, so a failure leaves headerInfo206 untouched.
    SecretBytes<LABEL_HEADER_INFO_SIZE> info;
    std::unique_ptr<KeyObject> object;
    if ((status = OpenHeader(master, header256, info.data(), &object)) != LABEL_OK) return status;
    if ((status = RegisterKey(std::move(object), key)) != LABEL_OK) return status;
    std::memcpy(headerInfo206, info.data(), info.size());
    return LABEL_OK;
  });
}

// Only the variable passed in is reset; other copies of the handle value keep their old number.
LABEL_ENGINE_API void label_close_key(LabelKeyHandle* key) {
  if (key == nullptr) return;
  CloseKey(*key);
  *key = 0;
}

LABEL_ENGINE_API int32_t label_compute_header(LabelKeyHandle key, uint8_t* header256Out,
                                              const uint8_t* headerInfo206) {
  if (header256Out == nullptr || headerInfo206 == nullptr) return LABEL_E_INVALID_ARG;
  // The shared pointer keeps the key object alive until this call returns, even if another thread
  // closes the handle meanwhile. The encode and decode functions below rely on the same thing.
  const std::shared_ptr<const KeyObject> object = FindKey(key);
  if (object == nullptr) return LABEL_E_BAD_KEY;
  return ComputeHeader(*object, headerInfo206, header256Out);
}

LABEL_ENGINE_API int32_t label_encode(LabelKeyHandle key, const uint8_t* in256, uint8_t* out264) {
  if (in256 == nullptr || out264 == nullptr) return LABEL_E_INVALID_ARG;
  const std::shared_ptr<const KeyObject> object = FindKey(key);
  if (object == nullptr) return LABEL_E_BAD_KEY;
  EncodeBlock(*object, in256, out264);
  return LABEL_OK;
}

LABEL_ENGINE_API int32_t label_decode(LabelKeyHandle key, const uint8_t* in264, uint8_t* out256) {
  if (in264 == nullptr || out256 == nullptr) return LABEL_E_INVALID_ARG;
  const std::shared_ptr<const KeyObject> object = FindKey(key);
  if (object == nullptr) return LABEL_E_BAD_KEY;
  return DecodeBlock(*object, in264, out256);
}

LABEL_ENGINE_API int32_t label_encode_blocks(LabelKeyHandle key, const uint8_t* in256s,
                                             uint8_t* out264s, uint32_t count) {
  // Null buffers are accepted for an empty run, but the handle is still looked up, so a bad key is
  // reported even with count 0. Three blocks read 768 bytes and write 792.
  if (count != 0 && (in256s == nullptr || out264s == nullptr)) return LABEL_E_INVALID_ARG;
  const std::shared_ptr<const KeyObject> object = FindKey(key);
  if (object == nullptr) return LABEL_E_BAD_KEY;
  EncodeBlocks(*object, in256s, out264s, count);
  return LABEL_OK;
}

LABEL_ENGINE_API int32_t label_decode_blocks(LabelKeyHandle key, const uint8_t* in264s,
                                             uint8_t* out256s, uint32_t count) {
  if (count != 0 && (in264s == nullptr || out256s == nullptr)) return LABEL_E_INVALID_ARG;
  const std::shared_ptr<const KeyObject> object = FindKey(key);
  if (object == nullptr) return LABEL_E_BAD_KEY;
  // After LABEL_E_DECODE the whole output must be discarded, including the blocks before the
  // failing one.
  return DecodeBlocks(*object, in264s, out256s, count);
}

LABEL_ENGINE_API int32_t label_encode_blocks_sm3(LabelKeyHandle key, const uint8_t* in256s,
                                                 uint8_t* out264s, uint32_t count, Sm3Context* ctx,
                                                 uint32_t digestBytes) {
  if (!DigestRunArguments(in256s, out264s, count, ctx, digestBytes)) return LABEL_E_INVALID_ARG;
  const std::shared_ptr<const KeyObject> object = FindKey(key);
  if (object == nullptr) return LABEL_E_BAD_KEY;
  Sm3State s;
  ToState(ctx, &s);
  EncodeBlocksDigest(*object, in256s, out264s, count, &s, digestBytes);
  FromState(s, ctx);
  WipeObject(&s);
  return LABEL_OK;
}

LABEL_ENGINE_API int32_t label_decode_blocks_sm3(LabelKeyHandle key, const uint8_t* in264s,
                                                 uint8_t* out256s, uint32_t count, Sm3Context* ctx,
                                                 uint32_t digestBytes) {
  if (!DigestRunArguments(in264s, out256s, count, ctx, digestBytes)) return LABEL_E_INVALID_ARG;
  const std::shared_ptr<const KeyObject> object = FindKey(key);
  if (object == nullptr) return LABEL_E_BAD_KEY;
  Sm3State s;
  ToState(ctx, &s);
  const int32_t status = DecodeBlocksDigest(*object, in264s, out256s, count, &s, digestBytes);
  if (status == LABEL_OK) FromState(s, ctx);
  WipeObject(&s);
  return status;
}

LABEL_ENGINE_API int32_t label_read_classificationLevel(uint8_t* headerInfo206,
                                                        const uint8_t* header256) {
  if (headerInfo206 == nullptr || header256 == nullptr) return LABEL_E_INVALID_ARG;
  if (!HasLabelMagic(header256)) return LABEL_E_BAD_HEADER;
  // Sets only the level byte and leaves the rest of headerInfo206 as it was. The byte is taken
  // from the clear part of the header without a MAC check; label_open_filekey is the call that
  // verifies it.
  headerInfo206[LABEL_HEADER_INFO_LEVEL_OFFSET] = header256[LABEL_HDR_LEVEL_OFFSET];
  return LABEL_OK;
}

LABEL_ENGINE_API int32_t label_read_accessScope(const uint8_t* header256, uint32_t* scope) {
  if (header256 == nullptr || scope == nullptr) return LABEL_E_INVALID_ARG;
  if (!HasLabelMagic(header256)) return LABEL_E_BAD_HEADER;
  *scope = header256[LABEL_HDR_LEVEL_OFFSET];
  return LABEL_OK;
}

// Like the other Um functions, a plain pass-through: null, length and range checks are made in the
// device module, under the same status codes.
LABEL_ENGINE_API int32_t UmOpenDevice(const char* userName, const char* pin) {
  return Guarded([&] { return DeviceOpen(userName, pin); });
}

LABEL_ENGINE_API int32_t UmGetUserInfo(uint8_t* info72) {
  return Guarded([&] { return DeviceUserInfo(info72); });
}

LABEL_ENGINE_API int32_t UmChangePIN(const char* userName, const char* oldPin, const char* newPin) {
  return Guarded([&] { return DeviceChangePin(userName, oldPin, newPin); });
}

LABEL_ENGINE_API int32_t UmCloseDevice(void) {
  return Guarded([] { return DeviceClose(); });
}

LABEL_ENGINE_API int32_t UmImportKey(int32_t slot, int32_t kind, int32_t size, const char* userName,
                                     const char* pin) {
  return Guarded([&] { return DeviceImportKey(slot, kind, size, userName, pin); });
}

LABEL_ENGINE_API int32_t Sm3Hash(const uint8_t* data, uint32_t length, uint8_t* digest32) {
  // Null data with length 0 is allowed and gives the digest of the empty message.
  if (digest32 == nullptr || (data == nullptr && length != 0)) return LABEL_E_INVALID_ARG;
  Sm3Digest(data, length, digest32);
  return LABEL_OK;
}

LABEL_ENGINE_API int32_t Sm3HashInit(Sm3Context* ctx, const uint8_t* reserved,
                                     uint32_t reservedLength) {
  // The reserved arguments must be null and 0; anything else is refused rather than ignored.
  if (ctx == nullptr || reserved != nullptr || reservedLength != 0) return LABEL_E_INVALID_ARG;
  Sm3State s;
  Sm3Init(&s);
  FromState(s, ctx);
  return LABEL_OK;
}

// May be called any number of times between Sm3HashInit and Sm3HashFinal; the digest does not
// depend on how the message is cut into pieces.
LABEL_ENGINE_API int32_t Sm3HashPending(Sm3Context* ctx, const uint8_t* data, uint32_t length) {
  if (ctx == nullptr || (data == nullptr && length != 0)) return LABEL_E_INVALID_ARG;
  Sm3State s;
  ToState(ctx, &s);
  Sm3Update(&s, data, length);
  FromState(s, ctx);
  // The state can hold message bytes still waiting for a full block, so the local copy is wiped.
  WipeObject(&s);
  return LABEL_OK;
}

LABEL_ENGINE_API int32_t Sm3HashFinal(uint8_t* digest32, Sm3Context* ctx) {
  if (ctx == nullptr || digest32 == nullptr) return LABEL_E_INVALID_ARG;
  Sm3State s;
  ToState(ctx, &s);
  Sm3Final(&s, digest32);
  seclabel::common::wipeMemory(ctx, sizeof *ctx);
  return LABEL_OK;
}

LABEL_ENGINE_API int32_t Sm3Hmac(const uint8_t* key, uint32_t keyLength, const uint8_t* data,
                                 uint32_t length, uint8_t* mac32) {
  if (mac32 == nullptr || (key == nullptr && keyLength != 0) || (data == nullptr && length != 0)) {
    return LABEL_E_INVALID_ARG;
  }
  HmacSm3Mac(key, keyLength, data, length, mac32);
  return LABEL_OK;
}

}  // extern "C"
