// SPDX-License-Identifier: Apache-2.0
// Protecting a file, restoring it, and reading its label back.
#ifndef SECLABEL_CORE_FILES_PROTECTED_FILE_H_
#define SECLABEL_CORE_FILES_PROTECTED_FILE_H_

#include <cstdint>

namespace seclabel::files {

// Writes `destination` as a protected file holding `source` under `label`
// (DER, `labelLength` bytes), encoded with a fresh key of the label's level.
// Stores the content's SM3 digest in the label's contentDigest element, in
// the caller's buffer. `protectionParams` (168 bytes) may be null.
// Source and destination must be different files: the same file is refused
// with ERR_INVALID_ARG before anything is opened for writing, as is a label
// too long to record (more than 65,535 blocks).
int32_t protectFile(const char* source, const char* destination, uint8_t* label,
                    int32_t labelLength, const uint8_t* protectionParams);

// Restores the content of the protected file `source` into `destination`, or
// only verifies it when `destination` is null. 0 when the content matches the
// label's digest, STATUS_CONTENT_MISMATCH (1) when every block was restored
// but the content does not match, a failure status otherwise. A file cut at
// its content offset restores nothing and reports the mismatch, unless the
// label records empty content.
int32_t unprotectFile(const char* source, const char* destination);

// Verifies and decodes the label of `path`. The buffer (256 bytes per label
// block, released by the caller with freePtr) goes to `*label` when `label`
// is not null; the label's DER length (0 when it lacks a label's shape) to
// `*labelLength` when that is not null.
int32_t readFileLabel(const char* path, uint8_t** label, int32_t* labelLength);

// Puts `label` on the protected file `path`, in place. Under the same level
// the content stays as it is (moved further on when the label needs more
// blocks) and the label is stored unchanged; under another level, or when the
// header's flags ask for it, every content block is encoded again with a key
// of the new level and the recomputed content digest is stored in `label`.
// The file keeps at least as many label blocks as it had: a shorter label is
// followed by filler blocks. Whatever happens part-way, the file restores to
// its old label and content or to its new ones: changes that stay within the
// header and label blocks are journalled, the others are written to a new file
// beside the old one that then replaces it, with the old one's permissions.
int32_t replaceFileLabel(const char* path, uint8_t* label, int32_t labelLength);

}  // namespace seclabel::files

#endif  // SECLABEL_CORE_FILES_PROTECTED_FILE_H_
