// SPDX-License-Identifier: Apache-2.0
#include "label/label_queries.h"

#include <cstring>
#include <memory>

#include "label/label_decoder.h"
#include "label/label_record.h"

namespace seclabel::label {

namespace {

// The decoded label, or null when it does not decode.
std::unique_ptr<LabelRecord> decode(const uint8_t* label, int32_t length) {
  std::unique_ptr<LabelRecord> record;
  // A record is handed over only for a positive result, so passing this test means the pointer is
  // not null.
  if (parseLabelToNew(record, label, length) <= 0) return nullptr;
  return record;
}

// A control flags item's text has at least three characters after decoding; a missing one
// reads as "0".
int32_t flagOfCharacter(const std::string& text, size_t index) {
  // The bounds test runs first, so a short text is never read past its end.
  return index < text.size() && text[index] != '0' ? 1 : 0;
}

}  // namespace

// Masks must match exactly: 5 gives 0. Results do not rise with the mask, as 7 gives 6 but 15
// gives 3.
int32_t levelNumberOfMask(uint32_t levelMask) {
  switch (levelMask) {
    case 1:
      return 1;
    case 3:
      return 2;
    case 7:
      return 6;
    case 15:
      return 3;
    case 31:
      return 4;
    default:
      return 0;
  }
}

int32_t queryLevelNumber(const uint8_t* label, int32_t length, int32_t* levelNumber) {
  if (levelNumber == nullptr) return kQueryInvalidArg;
  const std::unique_ptr<LabelRecord> record = decode(label, length);
  if (record != nullptr) *levelNumber = levelNumberOfMask(record->levelMask);
  return 0;
}

void presetControlFlags(int32_t* flag0, int32_t* flag1, int32_t* flag2) {
  for (int32_t* flag : {flag0, flag1, flag2}) {
    if (flag != nullptr) *flag = kFlagUnset;
  }
}

int32_t queryControlFlags(const uint8_t* label, int32_t length, int32_t* flag0, int32_t* flag1,
                          int32_t* flag2) {
  // Runs before the null test, so the non-null flags get -1 even when another one is null.
  presetControlFlags(flag0, flag1, flag2);
  if (flag0 == nullptr || flag1 == nullptr || flag2 == nullptr) return kQueryInvalidArg;
  const std::unique_ptr<LabelRecord> record = decode(label, length);
  if (record == nullptr) return 0;
  for (const LabelItem& item : record->items) {
    if (item.type != 4) continue;
    *flag0 = flagOfCharacter(item.text, 0);
    *flag1 = flagOfCharacter(item.text, 1);
    *flag2 = flagOfCharacter(item.text, 2);
  }
  return 0;
}

int32_t queryLabelText(const uint8_t* label, int32_t length, char* buffer, int32_t capacity) {
  const std::unique_ptr<LabelRecord> record = decode(label, length);
  if (record == nullptr) return 0;
  const std::string& text = record->text1;
  // The 64-bit signed arithmetic keeps capacity - 1 from overflowing or wrapping. Eight bytes of
  // text need a capacity of 10. Since this comes before the null test, a null buffer with too
  // little capacity gives -1.
  if (static_cast<int64_t>(text.size()) >= int64_t{capacity} - 1) return -1;
  if (buffer == nullptr) return kQueryInvalidArg;
  if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
  return 0;
}

}  // namespace seclabel::label
