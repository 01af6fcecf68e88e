// SPDX-License-Identifier: Apache-2.0
// Builds DER security labels for tests: the thirteen top-level elements with
// a chosen level, first text and control flags.
#ifndef SECLABEL_TESTS_CORE_SUPPORT_LABEL_BUILDER_H_
#define SECLABEL_TESTS_CORE_SUPPORT_LABEL_BUILDER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace seclabel::testing {

using Bytes = std::vector<uint8_t>;

// identifier, DER length (short or long form), content
Bytes tlv(uint8_t identifier, const Bytes& content);
Bytes concat(std::initializer_list<Bytes> parts);

struct LabelSpec {
  uint8_t version = 1;
  uint8_t classificationLevel = 3;
  std::string text1 = "A";
  uint8_t levelMask = 7;
  uint32_t digestLength = 32;
  bool withItems = true;  // one control flags item 1, 0, 1 unless `items` is given
  std::vector<Bytes> items;
  Bytes timeBlockContent;  // empty: one GeneralizedTime
};

// A control flags item (type 4) holding context-specific flags [tag] = value.
Bytes controlFlagsItem(std::initializer_list<std::pair<uint8_t, uint8_t>> flags);

Bytes buildLabel(const LabelSpec& shape);

// The 106-byte example label, tests/fixtures/example_label.der: level 3, text1
// "A", level mask 7, flags 1 0 1. buildLabel(LabelSpec{}) builds the same bytes.
Bytes exampleLabel();

// A label of exactly `length` bytes (at least 106), grown through text1.
Bytes labelOfLength(uint32_t length, uint8_t level = 3);

}  // namespace seclabel::testing

#endif  // SECLABEL_TESTS_CORE_SUPPORT_LABEL_BUILDER_H_
