// SPDX-License-Identifier: Apache-2.0
// Questions about a protected file's header, and keeping its header and label
// up to date without restoring the content.
#ifndef SECLABEL_CORE_FILES_HEADER_OPERATIONS_H_
#define SECLABEL_CORE_FILES_HEADER_OPERATIONS_H_

#include <cstdint>

#include "seclabel/seclabel_core.h"

namespace seclabel::files {

// *answer: 0 for a plain file, the engine's non-zero recognition value for a
// protected file, 1 for an unfinished one. Files too short to tell are plain.
int32_t isProtectedFile(const char* path, int32_t* answer);
int32_t isProtectedHeader(const FileHeader* header, int32_t* answer);
// The level byte recorded in the header (needs no key); -1 on failure.
int32_t getFileClassificationLevel(const char* path, int32_t* level);
// Opens the file's key into the caller's `key`, which stays open.
bool openFileKey(const char* path, uint32_t* contentOffset, KeyHandle* key, uint32_t* padCount);
// Rewrites the header with a new padCount (any value 0..255).
bool setPadCount(const char* path, uint8_t padCount);
// Recomputes the content digest over the present content, stores it in the
// label, and rewrites the label blocks and the header. By design it takes
// whatever whole blocks are present as the content: a file cut short, or
// whose blocks were replaced, verifies afterwards. It is for callers who
// changed the content themselves (OpenFileKey, CodeBlock, SetPadCount).
bool resealFile(const char* path);

}  // namespace seclabel::files

#endif  // SECLABEL_CORE_FILES_HEADER_OPERATIONS_H_
