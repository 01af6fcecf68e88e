/* SPDX-License-Identifier: Apache-2.0 */
/* The engine's functions, listed once: LABEL_ENGINE_FUNCTIONS(X) expands X(name) for each, in
 * the order the core library resolves them. The first 21 are in every engine; the last four
 * (code a run of blocks in one call; the same with the digest of its plain bytes) are optional,
 * and an engine without them only runs slower.
 * The engine exports exactly these names (label.map and label.def list them for the linkers);
 * the core library's table has one entry for each, checked against this list at build time. */
#ifndef LABEL_FUNCTIONS_H_
#define LABEL_FUNCTIONS_H_

#define LABEL_ENGINE_FUNCTIONS(X)   \
  X(label_version)                  \
  X(is_label_file)                  \
  X(is_label_fragment)              \
  X(label_open_key)                 \
  X(label_open_filekey)             \
  X(label_close_key)                \
  X(label_compute_header)           \
  X(label_encode)                   \
  X(label_decode)                   \
  X(label_read_classificationLevel) \
  X(label_read_accessScope)         \
  X(UmOpenDevice)                   \
  X(UmGetUserInfo)                  \
  X(UmChangePIN)                    \
  X(UmCloseDevice)                  \
  X(UmImportKey)                    \
  X(Sm3Hash)                        \
  X(Sm3HashInit)                    \
  X(Sm3HashPending)                 \
  X(Sm3HashFinal)                   \
  X(Sm3Hmac)                        \
  X(label_encode_blocks)            \
  X(label_decode_blocks)            \
  X(label_encode_blocks_sm3)        \
  X(label_decode_blocks_sm3)

#endif /* LABEL_FUNCTIONS_H_ */
