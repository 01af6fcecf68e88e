// SPDX-License-Identifier: Apache-2.0
// The label builder, JSON side: the JSON form of the label record of
// label_der.h, and JSON text to DER and back.
//
// JSON form (every text is a JSON string, or {"hex": "..."} for bytes that
// are not UTF-8):
//   version (default 1), classificationLevel (required), levelMask (required),
//   timeBlock {firstTime, sixDigitCode?, secondTime?, note?} (required),
//   text1, text2, text3 (default ""), textList [text] (default []),
//   pairGroup {pairs: [{first, second}], note?}, codedGroup {kind, entries:
//   [{code, text}]}, contentDigest (hex, default 32 zero bytes),
//   timedEntries [{time, text, code, extraCode?, timeBlock?, note?}],
//   items? [{type, flag?, value}], where value is read by type: 1 bytes
//   (an OCTET STRING inside), 2 and 3 a number 0..16777215, 4 the three
//   control flags [f0, f1, f2] (null for an absent flag), 5 a text, any
//   other type the raw bytes of the value wrapper. flag is true (0xFF),
//   false (0x00) or the BOOLEAN's byte 0..255. Absent items means no item
//   list at all; [] means an empty one.
#ifndef SECLABEL_TOOLS_SECLABEL_LABEL_JSON_H_
#define SECLABEL_TOOLS_SECLABEL_LABEL_JSON_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "json.h"
#include "label_der.h"

namespace seclabel::tool {

// Throws LabelError naming the JSON path of the offending member.
Label labelFromJson(const json::Value& value);
json::OrderedValue labelToJson(const Label& label);

// JSON text -> DER (throws json::ParseError or LabelError) and back.
Bytes buildLabel(std::string_view jsonText);
std::string showLabel(std::span<const uint8_t> der, size_t* trailing = nullptr);

}  // namespace seclabel::tool

#endif  // SECLABEL_TOOLS_SECLABEL_LABEL_JSON_H_
