// SPDX-License-Identifier: Apache-2.0
// The decoder's parts, each on its own, for the tests and the fuzzers that check them one by one.
// No code of the library calls them: it decodes whole labels (label_decoder.h).
#ifndef SECLABEL_CORE_LABEL_LABEL_DECODER_PARTS_H_
#define SECLABEL_CORE_LABEL_LABEL_DECODER_PARTS_H_

#include <cstdint>
#include <string>

#include "label/label_record.h"

namespace seclabel::label {

// Reads the length of the element whose tag is at `element`, with `count` bytes available from
// the tag. On success returns the content length L and replaces `count` by the number of length
// octets n (the element is 1 + n + L bytes); on failure returns ERR_DER_SHORT and leaves `count`.
// Long forms need not be minimal (0x80 alone is length 0); any length whose element would pass
// the available count fails, however many octets carry it. The tag byte is not examined.
[[nodiscard]] int32_t derReadLength(const uint8_t* element, int32_t& count);

// Reads one UTF8String (tag 0x0C, any length form) at `element` with `count` bytes available.
// On success replaces `text` by the content bytes (never checked for valid UTF-8) and returns
// the element's size; on failure returns the status and leaves `text` unchanged.
[[nodiscard]] int32_t derReadUtf8String(std::string& text, const uint8_t* element, int32_t count);

// Element decoders, as parseLabel (label_decoder.h) runs them. Each fills its record part in
// place and returns the element's size or a status; `count` is the number of bytes from the
// element's tag to the end of the input.
[[nodiscard]] int32_t parseTimeBlock(TimeBlock& block, const uint8_t* element, int32_t count);
[[nodiscard]] int32_t parseTextPair(TextPair& pair, const uint8_t* element, int32_t count);
[[nodiscard]] int32_t parsePairGroup(PairGroup& group, const uint8_t* element, int32_t count);
[[nodiscard]] int32_t parseCodedText(CodedText& coded, const uint8_t* element, int32_t count);
[[nodiscard]] int32_t parseCodedGroup(CodedGroup& group, const uint8_t* element, int32_t count);
[[nodiscard]] int32_t parseTimedEntry(TimedEntry& entry, const uint8_t* element, int32_t count);
[[nodiscard]] int32_t parseLabelItem(LabelItem& item, const uint8_t* element, int32_t count);

}  // namespace seclabel::label

#endif  // SECLABEL_CORE_LABEL_LABEL_DECODER_PARTS_H_
