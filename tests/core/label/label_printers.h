// SPDX-License-Identifier: Apache-2.0
// How the label tests print decoded labels: every field by name, texts quoted
// with unprintable bytes escaped, so that a failing row shows which field
// differs rather than the record's raw bytes.
#pragma once

#include <ostream>

#include "label/label_record.h"

namespace seclabel::label {

void PrintTo(const TimeBlock& block, std::ostream* out);
void PrintTo(const TextPair& pair, std::ostream* out);
void PrintTo(const PairGroup& group, std::ostream* out);
void PrintTo(const CodedText& coded, std::ostream* out);
void PrintTo(const CodedGroup& group, std::ostream* out);
void PrintTo(const TimedEntry& entry, std::ostream* out);
void PrintTo(const LabelItem& item, std::ostream* out);
void PrintTo(const LabelRecord& record, std::ostream* out);

}  // namespace seclabel::label
