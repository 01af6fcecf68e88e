// SPDX-License-Identifier: Apache-2.0
// How the tool's tests print the label builder's records: every field by
// name, absent optional fields as "absent", texts quoted with unprintable
// bytes escaped, the digest in hexadecimal.
#ifndef SECLABEL_TESTS_TOOLS_LABEL_PRINTERS_H_
#define SECLABEL_TESTS_TOOLS_LABEL_PRINTERS_H_

#include <ostream>

#include "label_der.h"

namespace seclabel::tool {

void PrintTo(const TimeBlock& block, std::ostream* out);
void PrintTo(const TextPair& pair, std::ostream* out);
void PrintTo(const CodedText& coded, std::ostream* out);
void PrintTo(const TimedEntry& entry, std::ostream* out);
void PrintTo(const LabelItem& item, std::ostream* out);
void PrintTo(const Label& label, std::ostream* out);

}  // namespace seclabel::tool

#endif  // SECLABEL_TESTS_TOOLS_LABEL_PRINTERS_H_
