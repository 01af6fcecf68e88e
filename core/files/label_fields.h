// SPDX-License-Identifier: Apache-2.0
// The light walk over a DER label's top level that the file operations use to
// find the classification level and the content digest in place, without
// decoding the label.
#ifndef SECLABEL_CORE_FILES_LABEL_FIELDS_H_
#define SECLABEL_CORE_FILES_LABEL_FIELDS_H_

#include <array>
#include <cstdint>

namespace seclabel::files {

struct LabelField {
  uint8_t identifier = 0;
  int32_t length = 0;    // content length
  int32_t position = 0;  // offset of the content within the label bytes
};

// The thirteen top-level elements of a label, in order. Entry 12 (the
// optional items list) is set only when `hasItems`.
struct LabelFieldMap {
  std::array<LabelField, 13> fields{};
  bool hasItems = false;

  static constexpr int kVersion = 0;
  static constexpr int kClassificationLevel = 1;
  static constexpr int kContentDigest = 9;
  static constexpr int kItems = 12;
};

// Reads one element header at `bytes` within `available` bytes. Returns the
// element's total size (identifier + length octets + content) and fills the
// outputs, or returns 0 (outputs unspecified) when the bytes are null, fewer
// than 2, use more than 4 length octets, or the element does not fit.
int32_t readTlv(const uint8_t* bytes, int32_t available, uint8_t& identifier,
                int32_t& contentLength, int32_t& contentPosition);

// Checks the label's top-level shape within `available` bytes and maps its
// elements. Returns the label's DER length (bytes after it are ignored), or 0
// when the shape is wrong.
int32_t locateLabelFields(const uint8_t* label, int32_t available, LabelFieldMap& map);

}  // namespace seclabel::files

#endif  // SECLABEL_CORE_FILES_LABEL_FIELDS_H_
