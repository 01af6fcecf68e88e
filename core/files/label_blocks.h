// SPDX-License-Identifier: Apache-2.0
// Writing a label into a protected file's label blocks and reading it back,
// with the label digest over the encoded blocks.
#ifndef SECLABEL_CORE_FILES_LABEL_BLOCKS_H_
#define SECLABEL_CORE_FILES_LABEL_BLOCKS_H_

#include <cstdint>

#include "files/file_io.h"
#include "seclabel/seclabel_core.h"

namespace seclabel::files {

// Cuts `length` label bytes into plain blocks (the last one padded), encodes
// them with `key`, writes them from offset 256 on and stores the SM3 digest
// of the encoded blocks in `digest`. Returns 0, the engine's status, or
// ERR_FILE_IO for a short write. `label` is only read.
//
// When `blockCount` is larger than the blocks the label needs, the file keeps
// that many label blocks (readers hash all of them): the extra blocks are
// taken whole from `extra` (256 bytes each), or are random filler when
// `extra` is null. Readers take the label's length from its DER encoding, so
// they never look at them.
int32_t writeLabelBlocks(const File& file, KeyHandle key, const uint8_t* label, uint32_t length,
                         uint32_t blockCount, const uint8_t* extra, uint8_t (&digest)[kDigestSize]);

// Reads the `info.labelBlockCount` label blocks, decodes them with `key` into
// `plain` (256 bytes per block) and checks their digest against
// `info.labelDigest`. Returns 0, ERR_FILE_IO for a block that cannot be read
// whole, the engine's decoding status, or ERR_BAD_LABEL for a digest mismatch.
int32_t readLabelBlocks(const File& file, KeyHandle key, const HeaderInfo& info, uint8_t* plain);

}  // namespace seclabel::files

#endif  // SECLABEL_CORE_FILES_LABEL_BLOCKS_H_
