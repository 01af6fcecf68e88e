// SPDX-License-Identifier: Apache-2.0
// Direct access to the engine's keys, blocks and headers for callers that
// process protected content themselves. Every failure is false; engine
// statuses are not passed on.
#ifndef SECLABEL_CORE_FILES_KEY_BLOCK_OPS_H_
#define SECLABEL_CORE_FILES_KEY_BLOCK_OPS_H_

#include <cstdint>

#include "seclabel/seclabel_core.h"

namespace seclabel::files {

// Level code of a header's level byte: 0x00 0, 0x40 1, 0x80 2, 0xC0 3, 0xE0 4;
// any other byte leaves `*levelCode` as it was. `info` may be null.
bool inspectHeader(const FileHeader* header, uint32_t* contentOffset, uint32_t* levelCode,
                   HeaderInfo* info);
// Decodes every whole encoded block after the 256-byte header into a new
// buffer (256 bytes per block) that the caller releases with freePtr.
bool decodeBlocks(const uint8_t* bytes, int32_t length, uint8_t** decoded, uint32_t* decodedLength);
// The plain size that a file of `fileSize` bytes with `path`'s header
// declares; false when that would be below zero.
bool getPlainSize(const char* path, int64_t fileSize, int64_t* plainSize);
bool openOrCloseKey(uint8_t level, KeyHandle* key, bool open);
bool codeBlock(KeyHandle* key, const uint8_t* input, uint8_t* output, bool encode);
bool computeHeader(const HeaderInfo* info, KeyHandle key, FileHeader* header);
bool openHeaderKey(const FileHeader* header, KeyHandle* key, HeaderInfo* info);

}  // namespace seclabel::files

#endif  // SECLABEL_CORE_FILES_KEY_BLOCK_OPS_H_
