/* SPDX-License-Identifier: Apache-2.0 */
/* The reference label engine: SM3, SM4 and HMAC-SM3 based protection of
 * labelled files, with a software credential device.
 *
 * Every function is callable from C, never throws and never crashes on a null
 * pointer or a stale key handle: it returns an engine status instead. The
 * engine keeps its files in the engine home:
 *   label.keystore  the 32-byte master key, created on first need, never replaced;
 *   label.token     the software credential device;
 *   label.token.lock  empty; its lock, held across processes, guards each
 *                   change of the token (see UmOpenDevice).
 * The engine home is the folder named by the environment variable
 * LABEL_ENGINE_HOME when that is set and not empty (it must exist), else the
 * user's own folder, made owner-only on first need, which no build step
 * touches: ${XDG_DATA_HOME:-$HOME/.local/share}/seclabel on POSIX,
 * %LOCALAPPDATA%\seclabel (the local application data folder) on Windows.
 * While the folder of the engine's own file holds a keystore and the user's
 * folder none (or, with no keystore in either, a token and the user's folder
 * none), as an older build left them, that folder stays the home and a note
 * saying so goes to the debugger output once per process; keys are never
 * moved by the engine. Losing the home loses every file protected under it.
 * Every function may be called from any number of threads at once; the
 * engine creates no threads. Blocks and SM3 run on the fastest code path of
 * the CPU (LABEL_ENGINE_CPU=portable|aesni|avx2-aesni|avx2-vaes|avx2-gfni|avx512-vaes|avx512-gfni
 * caps it, and "portable" also holds SM3 to plain C++; a path the CPU lacks is never taken), all
 * paths giving the same bytes.
 */
#ifndef LABEL_ENGINE_H_
#define LABEL_ENGINE_H_

#include <stdint.h>

#include "label_sm3_context.h"
#include "seclabel/label_engine_statuses.h"

/* Export marker of the engine functions (the build hides everything else): the
 * 21 functions every engine has, the optional pair label_encode_blocks and
 * label_decode_blocks, and the optional pair label_encode_blocks_sm3 and
 * label_decode_blocks_sm3. */
#ifndef LABEL_ENGINE_API
#if defined(__ELF__) || defined(__APPLE__)
#define LABEL_ENGINE_API __attribute__((visibility("default")))
#else /* PE/COFF: the engine is a DLL */
#define LABEL_ENGINE_API __declspec(dllexport)
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Versions and sizes -------------------------------------------------- */

/* label_version(): major << 16 | minor << 8 | patch. */
#define LABEL_ENGINE_VERSION 0x00010000u

#define LABEL_FILE_HEADER_SIZE 256
#define LABEL_HEADER_INFO_SIZE 206
#define LABEL_PLAIN_BLOCK_SIZE 256
#define LABEL_ENCODED_BLOCK_SIZE 264
#define LABEL_FRAGMENT_PREFIX_SIZE 792 /* header + 2 encoded blocks */

/* HeaderInfo (206 bytes) is opaque to the engine except byte 1, the level:
 *   0 flags, 1 level, 2..3 labelBlockCount (LE), 4 padCount,
 *   5..172 protectionParams, 173..204 labelDigest, 205 zero. */
#define LABEL_HEADER_INFO_LEVEL_OFFSET 1

/* ---- Statuses ------------------------------------------------------------ */

/* 0 is success. The failures, each with its value and meaning, are listed
 * once, in label_engine_statuses.h; here they become constants of type int32_t
 * in C++ and enumeration constants (of type int) in C. */
#define LABEL_OK 0
#ifdef __cplusplus
#define LABEL_ENGINE_STATUS_CONSTANT(value, name, meaning) \
  constexpr int32_t name = static_cast<int32_t>(value);
LABEL_ENGINE_STATUSES(LABEL_ENGINE_STATUS_CONSTANT)
#else
#define LABEL_ENGINE_STATUS_CONSTANT(value, name, meaning) name = (int32_t)(value),
enum { LABEL_ENGINE_STATUSES(LABEL_ENGINE_STATUS_CONSTANT) };
#endif
#undef LABEL_ENGINE_STATUS_CONSTANT

/* ---- File header ----------------------------------------------------------
 *
 *   offset  size
 *      0      8   magic "SLENGHDR"                      (clear)
 *      8      1   format version, 1                     (clear)
 *      9      1   classification level                  (clear)
 *     10      8   nonce, fresh for every computed header
 *     18     16   file secret, SM4-encrypted under the level key
 *     34    206   HeaderInfo, SM4-CTR under the file's header key, nonce || 0
 *    240     16   MAC: HMAC-SM3 under the file's header MAC key over bytes
 *                 0..239, first 16 bytes
 *    256
 *
 * The level key is HMAC-SM3(master key, "label-engine level key" || 0 ||
 * level), first 16 bytes. The 16-byte random file secret, made by
 * label_open_key, yields every key of the file by HMAC-SM3 with a label per
 * use: block data key (SM4), block MAC key, header key (SM4), header MAC key.
 * A header under another master key, another level or with any byte changed
 * fails the MAC.
 */
#define LABEL_HDR_MAGIC_OFFSET 0
#define LABEL_HDR_MAGIC_SIZE 8
#define LABEL_HDR_VERSION_OFFSET 8
#define LABEL_HDR_VERSION_SIZE 1
#define LABEL_HDR_LEVEL_OFFSET 9
#define LABEL_HDR_LEVEL_SIZE 1
#define LABEL_HDR_NONCE_OFFSET 10
#define LABEL_HDR_NONCE_SIZE 8
#define LABEL_HDR_WRAPPED_SECRET_OFFSET 18
#define LABEL_HDR_WRAPPED_SECRET_SIZE 16
#define LABEL_HDR_INFO_OFFSET 34
#define LABEL_HDR_INFO_SIZE LABEL_HEADER_INFO_SIZE
#define LABEL_HDR_MAC_OFFSET 240
#define LABEL_HDR_MAC_SIZE 16
#define LABEL_HDR_MAGIC "SLENGHDR"
#define LABEL_HDR_FORMAT_VERSION 1

/* ---- Encoded block --------------------------------------------------------
 *   0..7     tag = HMAC-SM3(block MAC key, plain 256 bytes), first 8 bytes
 *   8..263   SM4-CTR(block data key, counter block tag || 64-bit BE counter
 *            from 0) over the plain 256 bytes
 * Encoding is deterministic: equal plain blocks under one key encode equally. */
#define LABEL_BLOCK_TAG_SIZE 8

/* ---- Device user record (UmGetUserInfo) -----------------------------------
 *   0..31   user name, zero-padded (at most 31 bytes, so always terminated)
 *  32..63   serial number, text, zero-padded
 *  64..67   state flags, uint32 LE: LABEL_USER_*
 *  68..71   PIN retries left, uint32 LE (0 = locked)
 */
#define LABEL_USER_INFO_SIZE 72
#define LABEL_USER_NAME_MAX 31
#define LABEL_PIN_MAX 64
#define LABEL_DEVICE_MAX_RETRIES 5
#define LABEL_DEVICE_SLOTS 16
#define LABEL_DEVICE_KEY_MAX 64
#define LABEL_USER_ENROLLED 0x1u
#define LABEL_USER_OPEN 0x2u /* the device is open in this process */
#define LABEL_USER_LOCKED 0x4u

/* ---- Types --------------------------------------------------------------- */

typedef uint64_t LabelKeyHandle; /* 0 = not open */

/* Sm3Context (104 bytes: state, buffer, bit count) is declared in
 * label_sm3_context.h, shared with the programs that call the SM3 functions. */

#ifdef __cplusplus
static_assert(sizeof(Sm3Context) == 104, "Sm3Context is 104 bytes");
static_assert(LABEL_HDR_MAGIC_SIZE + LABEL_HDR_VERSION_SIZE + LABEL_HDR_LEVEL_SIZE +
                      LABEL_HDR_NONCE_SIZE + LABEL_HDR_WRAPPED_SECRET_SIZE + LABEL_HDR_INFO_SIZE +
                      LABEL_HDR_MAC_SIZE ==
                  LABEL_FILE_HEADER_SIZE,
              "header fields fill 256 bytes");
static_assert(LABEL_HDR_MAC_OFFSET + LABEL_HDR_MAC_SIZE == LABEL_FILE_HEADER_SIZE,
              "MAC closes the header");
#else
_Static_assert(sizeof(Sm3Context) == 104, "Sm3Context is 104 bytes");
_Static_assert(LABEL_HDR_MAGIC_SIZE + LABEL_HDR_VERSION_SIZE + LABEL_HDR_LEVEL_SIZE +
                       LABEL_HDR_NONCE_SIZE + LABEL_HDR_WRAPPED_SECRET_SIZE + LABEL_HDR_INFO_SIZE +
                       LABEL_HDR_MAC_SIZE ==
                   LABEL_FILE_HEADER_SIZE,
               "header fields fill 256 bytes");
#endif

/* ---- Functions ----------------------------------------------------------- */

/* LABEL_ENGINE_VERSION. */
LABEL_ENGINE_API uint32_t label_version(void);

/* 1 when header256 starts with the magic and format version, else 0 (also
 * for null). Says nothing about the header's authenticity. */
LABEL_ENGINE_API int32_t is_label_file(const uint8_t* header256);

/* Sets *isFragment to 1 when bytes 0..255 are all zero and bytes 256..791 are
 * not, else 0; returns LABEL_OK, or LABEL_E_INVALID_ARG for a null pointer. */
LABEL_ENGINE_API int32_t is_label_fragment(const uint8_t* first792, int32_t* isFragment);

/* Opens a fresh file key (random file secret) for the level. Creates the
 * keystore when there is none. *key is 0 on failure. */
LABEL_ENGINE_API int32_t label_open_key(LabelKeyHandle* key, uint8_t level);

/* Authenticates the header under the keystore's master key, opens the file's
 * key and fills headerInfo206. Never creates a keystore (LABEL_E_NO_KEYSTORE).
 * On failure *key is 0 and headerInfo206 is untouched. */
LABEL_ENGINE_API int32_t label_open_filekey(LabelKeyHandle* key, const uint8_t* header256,
                                            uint8_t* headerInfo206);

/* Wipes and frees the key object and sets *key to 0. Accepts null, a zero
 * handle and stale handles (which it only zeroes). */
LABEL_ENGINE_API void label_close_key(LabelKeyHandle* key);

/* Writes the header of the key's file for headerInfo206, whose level byte
 * must be the key's level (LABEL_E_LEVEL_MISMATCH). Each call draws a fresh
 * nonce. The buffers may overlap. */
LABEL_ENGINE_API int32_t label_compute_header(LabelKeyHandle key, uint8_t* header256Out,
                                              const uint8_t* headerInfo206);

/* Encodes one 256-byte block into 264 bytes. out264 may equal in256 (a buffer
 * of 264 bytes). */
LABEL_ENGINE_API int32_t label_encode(LabelKeyHandle key, const uint8_t* in256, uint8_t* out264);

/* Decodes one 264-byte block. LABEL_E_DECODE (0x80000001) when the tag does not
 * match, and then out256 is untouched. out256 may equal in264. */
LABEL_ENGINE_API int32_t label_decode(LabelKeyHandle key, const uint8_t* in264, uint8_t* out256);

/* Optional (a caller checks that the engine exports them): count consecutive
 * blocks under one key, byte for byte as count calls of label_encode or
 * label_decode, coded many at once. out may start at in (coding in place);
 * otherwise the buffers must not overlap. LABEL_OK when all count blocks are
 * coded (count 0 included); otherwise a failure status and the output is
 * unspecified: LABEL_E_DECODE when a block's tag does not match. */
LABEL_ENGINE_API int32_t label_encode_blocks(LabelKeyHandle key, const uint8_t* in256s,
                                             uint8_t* out264s, uint32_t count);
LABEL_ENGINE_API int32_t label_decode_blocks(LabelKeyHandle key, const uint8_t* in264s,
                                             uint8_t* out256s, uint32_t count);

/* Optional too: label_encode_blocks or label_decode_blocks and, when that
 * succeeds, Sm3HashPending(ctx, plain, digestBytes) over the first digestBytes
 * plain bytes (the input of encoding, the output of decoding), in one call:
 * the engine may weave the digest into the coding. digestBytes is at most
 * 256 * count (else LABEL_E_INVALID_ARG). On any failure ctx is unchanged. */
LABEL_ENGINE_API int32_t label_encode_blocks_sm3(LabelKeyHandle key, const uint8_t* in256s,
                                                 uint8_t* out264s, uint32_t count, Sm3Context* ctx,
                                                 uint32_t digestBytes);
LABEL_ENGINE_API int32_t label_decode_blocks_sm3(LabelKeyHandle key, const uint8_t* in264s,
                                                 uint8_t* out256s, uint32_t count, Sm3Context* ctx,
                                                 uint32_t digestBytes);

/* Copies the header's clear level byte into headerInfo206[1] (nothing else is
 * written); LABEL_E_BAD_HEADER unless is_label_file(header256). Needs no key. */
LABEL_ENGINE_API int32_t label_read_classificationLevel(uint8_t* headerInfo206,
                                                        const uint8_t* header256);

/* The access scope of a file of this engine is its classification level:
 * every holder of the master key cleared for that level may open it. Sets
 * *scope to the clear level byte (0..255); LABEL_E_BAD_HEADER unless
 * is_label_file(header256). */
LABEL_ENGINE_API int32_t label_read_accessScope(const uint8_t* header256, uint32_t* scope);

/* Checks the enrolled user's name and PIN and opens the device for this
 * process. A wrong PIN uses up a retry (LABEL_E_BAD_PIN, or LABEL_E_LOCKED
 * when it was the last); with no retries left every attempt, right PIN or
 * not, gives LABEL_E_LOCKED. The right PIN restores all retries. The retry
 * is spent, and stored, before the PIN is compared, under a lock across
 * processes, so that guesses made in parallel are each counted; a process
 * that ends during the check has spent it. Every change of the token (this
 * check, imports, change of PIN) waits for another process's at most 30
 * seconds, then fails with LABEL_E_IO and changes nothing. Texts are
 * zero-terminated: user name 1..31 bytes, PIN 1..64 bytes. */
LABEL_ENGINE_API int32_t UmOpenDevice(const char* userName, const char* pin);

/* Fills the 72-byte user record (layout above) from label.token;
 * LABEL_E_NO_TOKEN when there is none. */
LABEL_ENGINE_API int32_t UmGetUserInfo(uint8_t* info72);

/* Checks name and old PIN as UmOpenDevice does, then stores a verifier of the
 * new PIN with a fresh salt; the slot keys stay usable. */
LABEL_ENGINE_API int32_t UmChangePIN(const char* userName, const char* oldPin, const char* newPin);

/* Closes the device; LABEL_E_NOT_OPEN when it is not open. */
LABEL_ENGINE_API int32_t UmCloseDevice(void);

/* Records `size` random key bytes (1..64) of `kind` in slot 0..15, replacing
 * what the slot held. With no token yet, first enrols userName with pin;
 * otherwise checks them as UmOpenDevice does. Slot keys are stored encrypted
 * under a key derived from the PIN. */
LABEL_ENGINE_API int32_t UmImportKey(int32_t slot, int32_t kind, int32_t size, const char* userName,
                                     const char* pin);

/* SM3 of data[0, length) (data may be null when length is 0). */
LABEL_ENGINE_API int32_t Sm3Hash(const uint8_t* data, uint32_t length, uint8_t* digest32);

/* Starts a digest. reserved must be null with reservedLength 0. */
LABEL_ENGINE_API int32_t Sm3HashInit(Sm3Context* ctx, const uint8_t* reserved,
                                     uint32_t reservedLength);

LABEL_ENGINE_API int32_t Sm3HashPending(Sm3Context* ctx, const uint8_t* data, uint32_t length);

/* Writes the digest and wipes ctx (start again with Sm3HashInit). */
LABEL_ENGINE_API int32_t Sm3HashFinal(uint8_t* digest32, Sm3Context* ctx);

/* HMAC-SM3; key may be null when keyLength is 0, data when length is 0. */
LABEL_ENGINE_API int32_t Sm3Hmac(const uint8_t* key, uint32_t keyLength, const uint8_t* data,
                                 uint32_t length, uint8_t* mac32);

#ifdef __cplusplus
}
#endif

#endif /* LABEL_ENGINE_H_ */
