// SPDX-License-Identifier: Apache-2.0
#include "support/label_builder.h"

#include <stdexcept>

#include "der/der_writer.h"
#include "example_label.h"

namespace seclabel::testing {

Bytes tlv(uint8_t identifier, const Bytes& content) { return der::element(identifier, content); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The flags sequence is itself encoded inside an octet string (0x04). Three flags give 9 bytes of
// content, and the whole item takes 18.
Bytes controlFlagsItem(std::initializer_list<std::pair<uint8_t, uint8_t>> flags) {
  Bytes inner;
  for (const auto& [tag, value] : flags) inner = concat({inner, tlv(tag, {value})});
  return tlv(0x30, concat({tlv(0x02, {4}), tlv(0x04, tlv(0x30, inner))}));
}

Bytes buildLabel(const LabelSpec& shape) {
  const std::string time = "20240101080000Z";
  Bytes items;
  if (shape.items.empty()) {
    items = controlFlagsItem({{0x80, 1}, {0x81, 0}, {0x82, 1}});
  } else {
    for (const Bytes& item : shape.items) items = concat({items, item});
  }
  // Given content goes into the time sequence as it is, unchecked.
  const Bytes timeBlock = shape.timeBlockContent.empty()
                              ? tlv(0x18, Bytes(time.begin(), time.end()))
                              : shape.timeBlockContent;
  Bytes content = concat({
      tlv(0x02, {shape.version}),
      tlv(0x02, {shape.classificationLevel}),
      tlv(0x30, timeBlock),
      tlv(0x0C, Bytes(shape.text1.begin(), shape.text1.end())),
      tlv(0x0C, {}),
      tlv(0x0C, {}),
      tlv(0x30, {}),
      tlv(0x30, tlv(0x31, {})),
      tlv(0x30, concat({tlv(0x0A, {0}), tlv(0x31, {})})),
      tlv(0x04, Bytes(shape.digestLength, 0)),
      tlv(0x0A, {shape.levelMask}),
      tlv(0x30, {}),
  });
  // Without items the element is left out altogether, not written empty, which makes the default
  // label 20 bytes shorter.
  if (shape.withItems) content = concat({content, tlv(0x30, items)});
  return tlv(0x30, content);
}

Bytes exampleLabel() { return examples::exampleLabel(); }

// With items, 127 text characters give 233 bytes and 128 give 235, because the text's length takes
// another octet. A total of 234 is therefore found without items, at 147 characters.
Bytes labelOfLength(uint32_t length, uint8_t level) {
  // Length octets grow with the texts, so some totals are reached only with
  // or only without the items element: try both.
  for (bool withItems : {true, false}) {
    LabelSpec shape;
    shape.classificationLevel = level;
    shape.withItems = withItems;
    // The bytes around the text number fewer than 130, so the search starts below the target and
    // takes few steps.
    for (uint32_t text = length > 130 ? length - 130 : 0; text <= length; ++text) {
      shape.text1.assign(text, 'x');
      const Bytes label = buildLabel(shape);
      if (label.size() == length) return label;
      if (label.size() > length) break;
    }
  }
  // Reached for 130, for example: 127 content bytes make 129 in total, and 128 make 131.
  throw std::invalid_argument("no label of that length");
}

}  // namespace seclabel::testing
