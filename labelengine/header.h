// SPDX-License-Identifier: Apache-2.0
// The 256-byte file header (layout in label_engine.h).
#pragma once

#include <cstdint>
#include <memory>

#include "key_objects.h"

namespace labelengine {

// Writes the header of key's file for headerInfo. LABEL_E_LEVEL_MISMATCH when
// the HeaderInfo's level is not the key's; LABEL_E_RANDOM. out and info may
// overlap.
int32_t ComputeHeader(const KeyObject& key, const uint8_t* headerInfo, uint8_t* out);

// Authenticates header under the master key and rebuilds its key object and
// HeaderInfo. LABEL_E_BAD_HEADER (magic, version or inconsistent level),
// LABEL_E_HEADER_AUTH (MAC), LABEL_E_NO_MEMORY. headerInfo is written only on
// success.
int32_t OpenHeader(const MasterKey& master, const uint8_t* header, uint8_t* headerInfo,
                   std::unique_ptr<KeyObject>* key);

// Magic and version check, as is_label_file.
bool HasLabelMagic(const uint8_t* header);

}  // namespace labelengine
