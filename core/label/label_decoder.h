// SPDX-License-Identifier: Apache-2.0
// Decoding a DER security label into a LabelRecord, in one forward pass.
//
// Every function takes the position of an element's tag and the count of bytes from there to
// the end of the input, and returns the element's size (positive) or a negative ERR_DER_* status.
// No byte outside [bytes, bytes + count) is ever read, whatever the input, and no exception
// leaves these functions. Each part is read with the count to the end of the input; containment
// in the enclosing element is enforced by the exact-fill test that ends every constructed
// element and list, and by the explicit "must end inside" tests.
#pragma once

#include <cstdint>
#include <memory>

#include "label/label_record.h"

namespace seclabel::label {

// Decodes the label at `bytes` into `record`, which must be a new record. Returns the size of the
// label's outer SEQUENCE, or the first failure's status. Fields are set in element order as they
// are read, so after a failure the fields before the failing element keep their values and a list
// keeps the elements appended before the failing one. Bytes after the outer SEQUENCE are never
// read: they neither change the result nor the record. `length` 0 or 1 (or below, or a null
// `bytes`) gives ERR_DER_FORMAT.
int32_t parseLabel(LabelRecord& record, const uint8_t* bytes, int32_t length);

// As `parseLabel` into a temporary record; on a positive result `out` receives a new record
// holding the decoded values. On any other result `out` is left as it was.
int32_t parseLabelToNew(std::unique_ptr<LabelRecord>& out, const uint8_t* bytes, int32_t length);

// Element decoders. Each fills its record part in place and returns the element's size or a
// status; `count` is the number of bytes from the element's tag to the end of the input.
int32_t parseTimeBlock(TimeBlock& block, const uint8_t* element, int32_t count);
int32_t parseTextPair(TextPair& pair, const uint8_t* element, int32_t count);
int32_t parsePairGroup(PairGroup& group, const uint8_t* element, int32_t count);
int32_t parseCodedText(CodedText& coded, const uint8_t* element, int32_t count);
int32_t parseCodedGroup(CodedGroup& group, const uint8_t* element, int32_t count);
int32_t parseTimedEntry(TimedEntry& entry, const uint8_t* element, int32_t count);
int32_t parseLabelItem(LabelItem& item, const uint8_t* element, int32_t count);

}  // namespace seclabel::label
