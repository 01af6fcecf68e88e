// SPDX-License-Identifier: Apache-2.0
// Reading single DER elements of a security label.
//
// Only the forms that the label schema uses are read, each with its exact constraints. A
// `DerReader` is the label's view over the project's DER reader (`der::Reader`, in the manner of a
// CBS): every byte access goes through that reader's one bounds check against the region, so no
// read ever looks at a byte outside it, whatever the input. Lengths are read with the count of
// bytes from the element's tag to the end of the region, not to the end of the enclosing element;
// containment in the enclosing element is tested separately with `end()`, which is why a child
// view shares its parent's region. Long forms need not be minimal. All offsets are 64-bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "der/der_reader.h"

namespace seclabel::label {

// The DER statuses (der/der_status.h): ERR_DER_FORMAT when the bytes are not the element expected
// here (wrong tag, a fixed length octet with another value, a short-form-only element in long
// form, an unsupported integer width, an element passing the end of its enclosing element, or an
// enclosing element that its parts do not fill exactly); ERR_DER_SHORT when the input ends too
// early; ERR_DER_NO_MEMORY when a text or list could not be allocated.
using der::ERR_DER_FORMAT;
using der::ERR_DER_NO_MEMORY;
using der::ERR_DER_SHORT;

using der::kTagBoolean;
using der::kTagEnumerated;
using der::kTagGeneralizedTime;
using der::kTagInteger;
using der::kTagNumericString;
using der::kTagOctetString;
using der::kTagSequence;
using der::kTagSet;
using der::kTagUtf8String;
inline constexpr uint8_t kTagFlag0 = der::kTagContext0;  // [1] and [2] follow as 0x81, 0x82

// Reads the length of the element whose tag is at `element`, with `count` bytes available from
// the tag. On success returns the content length L and replaces `count` by the number of length
// octets n (the element is 1 + n + L bytes); on failure returns ERR_DER_SHORT and leaves `count`.
// Long forms need not be minimal (0x80 alone is length 0); any length whose element would pass
// the available count fails, however many octets carry it. The tag byte is not examined.
int32_t derReadLength(const uint8_t* element, int32_t& count);

// Reads one UTF8String (tag 0x0C, any length form) at `element` with `count` bytes available.
// On success replaces `text` by the content bytes (never checked for valid UTF-8) and returns
// the element's size; on failure returns the status and leaves `text` unchanged.
int32_t derReadUtf8String(std::string& text, const uint8_t* element, int32_t count);

// "%d" rendering of an unsigned value: digits only, no leading zeros, "0" for zero.
std::string renderDecimal(uint32_t value);

// Two upper-case hexadecimal digits per byte, high half first.
std::string renderHex(std::string_view bytes);

class DerReader {
 public:
  DerReader() = default;
  // A view over a whole region; a null pointer or a negative size is an empty region.
  DerReader(const uint8_t* data, int64_t size) : in_(data, size) {}

  int64_t position() const { return in_.position(); }
  // End of the element this view stands for (the region's end for a region view).
  int64_t end() const { return in_.end(); }
  // Bytes from the read position to the end of the region: the count every length is read with.
  int64_t available() const { return in_.available(); }
  // The bytes from the read position to `end()`.
  std::string_view rest() const { return in_.rest(); }
  // A new region over `rest()`: nothing after `end()` can be reached from it.
  DerReader restAsRegion() const { return DerReader(in_.restAsRegion()); }

  // Length of the element whose tag is at the read position, as `derReadLength`, without moving.
  int32_t peekLength(int64_t* contentLength, int64_t* lengthOctets) const;

  // An optional part is present when the read position is before `end()` and its byte is `tag`.
  bool hasOptional(uint8_t tag) const { return in_.nextIs(tag); }
  // ERR_DER_FORMAT unless the parts read so far fill the element exactly.
  int32_t expectFilled() const { return position() == end() ? 0 : ERR_DER_FORMAT; }

  // Each reader below starts at the read position; on success it returns 0 and moves the read
  // position past what it read, on failure it returns the status and the outputs are unchanged.
  // Readers that fill a text may throw std::bad_alloc; the decoder's entry points turn it into
  // ERR_DER_NO_MEMORY.

  // Tag `tag` (else ERR_DER_FORMAT), then the length in any form. `child` becomes a view of the
  // element's content on the same region; this view moves past the whole element.
  int32_t enter(uint8_t tag, DerReader* child) { return in_.enter(tag, &child->in_); }
  // A UTF8String, as `derReadUtf8String`.
  int32_t readUtf8String(std::string* text);
  // One-byte INTEGER, ENUMERATED or context flag: tag, length octet exactly 0x01, one content
  // byte taken unsigned. Size 3.
  int32_t readUint8(uint8_t tag, uint8_t* value);
  // BOOLEAN with length octet 0x01: 1 when the content byte is 0xFF, otherwise 0. Size 3.
  int32_t readBoolean(int32_t* flag);
  // The optional INTEGER of a timed entry: any byte as the length octet, the byte after it is the
  // value. Size 3.
  int32_t readLooseUint8(uint8_t* value);
  // A GeneralizedTime (or any short-form-only text with tag `tag`): the length octet must be below
  // 0x80 and the element must end by `end()`, else ERR_DER_FORMAT.
  int32_t readShortFormText(uint8_t tag, std::string* text);
  // A NumericString: length octet exactly 0x06 and ending by `end()`, else ERR_DER_FORMAT. Size 8.
  int32_t readNumericString(std::string* text);
  // An INTEGER with 1, 2 or 3 content bytes (else ERR_DER_FORMAT), read unsigned big-endian and
  // rendered in decimal.
  int32_t readIntegerDecimal(std::string* text);

 private:
  explicit DerReader(const der::Reader& in) : in_(in) {}

  // Tag test at the read position: ERR_DER_SHORT when there is no byte, ERR_DER_FORMAT when the
  // byte is not `tag`.
  int32_t expectTag(uint8_t tag) const;
  // The tag, then a length octet for which `fits` is true (else ERR_DER_FORMAT), ERR_DER_SHORT
  // when either byte is missing; returns the length octet in `*lengthOctet`.
  template <typename Fits>
  int32_t expectShortHeader(uint8_t tag, Fits fits, uint8_t* lengthOctet) const;

  der::Reader in_;
};

}  // namespace seclabel::label
