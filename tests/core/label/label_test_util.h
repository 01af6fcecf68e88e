// SPDX-License-Identifier: Apache-2.0
// Helpers for the label tests: hex vectors and a small DER assembler for test labels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "label_printers.h"

namespace seclabel::label::testing {

// Bytes from hexadecimal digits; spaces are ignored. Text in single quotes is taken literally:
// "0C03 'abc'" is 0C 03 61 62 63.
std::string hex(std::string_view digits);

// One DER element with the minimal length form.
std::string tlv(uint8_t tag, std::string_view content);

inline const uint8_t* bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}
inline int32_t size32(const std::string& s) { return static_cast<int32_t>(s.size()); }

// A label assembled from its thirteen top-level elements, each given as encoded bytes. The
// defaults are the 106-byte worked example: version 1, level 3, first time 20240101080000Z, text1
// "A", a 32-byte zero digest, level mask 7 and one control flags item with flags 1, 0, 1.
struct LabelParts {
  std::string version = hex("020101");
  std::string classificationLevel = hex("020103");
  std::string timeBlock = hex("3011 180F '20240101080000Z'");
  std::string text1 = hex("0C0141");
  std::string text2 = hex("0C00");
  std::string text3 = hex("0C00");
  std::string textList = hex("3000");
  std::string pairGroup = hex("3002 3100");
  std::string codedGroup = hex("3005 0A0100 3100");
  std::string contentDigest = hex("0420") + std::string(32, '\0');
  std::string levelMask = hex("0A0107");
  std::string timedEntries = hex("3000");
  std::optional<std::string> items = hex("3012 3010 020104 040B 3009 800101 810100 820101");
  std::string extra;  // bytes after element 13, inside the label

  std::string content() const;
  std::string encode() const { return tlv(0x30, content()); }
};

// An item list holding the given encoded items.
std::string itemList(std::initializer_list<std::string> items);
// A control flags item (type 4) whose wrapper holds `sequence`.
std::string controlFlagsItem(std::string_view sequence);
// An item of `type` whose wrapper holds `wrapperContent`.
std::string item(uint8_t type, std::string_view wrapperContent);

}  // namespace seclabel::label::testing
