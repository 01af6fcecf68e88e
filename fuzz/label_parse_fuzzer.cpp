// SPDX-License-Identifier: Apache-2.0
// Decodes arbitrary bytes as a security label and checks what every caller relies on: no read
// outside the input (the sanitizers watch), one of the two DER statuses on failure, and on
// success a label size within the input that decodes again, alone, to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

#include "label/der_reader.h"
#include "label/label_decoder.h"
#include "label/label_queries.h"
#include "label/label_record.h"

using namespace seclabel::label;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto length = static_cast<int32_t>(
      size > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : size);

  LabelRecord record;
  const int32_t result = parseLabel(record, data, length);
  if (result > 0) {
    if (result > length) std::abort();
    LabelRecord alone;
    if (parseLabel(alone, data, result) != result || !(alone == record)) std::abort();
    std::unique_ptr<LabelRecord> copy;
    if (parseLabelToNew(copy, data, length) != result || copy == nullptr || !(*copy == record)) {
      std::abort();
    }
  } else if (result != ERR_DER_FORMAT && result != ERR_DER_SHORT) {
    std::abort();
  }

  // The element decoders on their own, at the start of the input.
  TimeBlock block;
  (void)parseTimeBlock(block, data, length);
  PairGroup pairs;
  (void)parsePairGroup(pairs, data, length);
  CodedGroup coded;
  (void)parseCodedGroup(coded, data, length);
  TimedEntry entry;
  (void)parseTimedEntry(entry, data, length);
  LabelItem item;
  (void)parseLabelItem(item, data, length);

  // The queries never fail on a label that does not decode.
  int32_t level = 0;
  int32_t flags[3] = {0, 0, 0};
  char text[64];
  if (queryLevelNumber(data, length, &level) != 0) std::abort();
  if (queryControlFlags(data, length, &flags[0], &flags[1], &flags[2]) != 0) std::abort();
  for (const int32_t flag : flags) {
    if (flag < -1 || flag > 1) std::abort();
  }
  const int32_t textResult = queryLabelText(data, length, text, sizeof text);
  if (textResult != 0 && textResult != -1) std::abort();
  return 0;
}
