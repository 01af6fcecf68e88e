// SPDX-License-Identifier: Apache-2.0
// Reading DER elements from untrusted bytes.
//
// A `Reader` is a view in the manner of BoringSSL's CBS: it knows its region
// (the only bytes it may touch), a read position and the end of the element it
// stands for. Every byte access goes through one bounds check against the
// region, so no read ever looks outside it, whatever the input. Offsets and
// lengths are 64-bit, so no sum of a position and a length read from the input
// can overflow.
//
// Two kinds of child view exist, because callers have different containment
// rules: `enter` gives a view on the same region whose `end()` is the element's
// end (lengths are still checked against the region, containment in the
// element is the caller's test), and `restAsRegion` gives a view whose region
// is exactly the element, so nothing after it can be reached. `offset()` is
// counted from the start of the outermost region in both cases, for messages.
//
// Only definite lengths exist. `LengthRules` say which length encodings are
// accepted: how many long-form length octets, and whether the encoding must be
// the minimal one (DER proper) or any definite form (0x80 alone is length 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "der/der_status.h"

namespace seclabel::der {

inline constexpr uint8_t kTagBoolean = 0x01;
inline constexpr uint8_t kTagInteger = 0x02;
inline constexpr uint8_t kTagOctetString = 0x04;
inline constexpr uint8_t kTagEnumerated = 0x0A;
inline constexpr uint8_t kTagUtf8String = 0x0C;
inline constexpr uint8_t kTagNumericString = 0x12;
inline constexpr uint8_t kTagGeneralizedTime = 0x18;
inline constexpr uint8_t kTagSequence = 0x30;
inline constexpr uint8_t kTagSet = 0x31;
inline constexpr uint8_t kTagContext0 = 0x80;  // [1] and [2] follow as 0x81, 0x82

struct LengthRules {
  // Long-form length octets accepted after the first length octet; more fail
  // with ERR_DER_FORMAT.
  int64_t maxLengthOctets = std::numeric_limits<int64_t>::max();
  // Only the shortest encoding: short form below 0x80, no leading zero octet,
  // no 0x80 alone. A longer one fails with ERR_DER_FORMAT.
  bool minimal = false;
};

// Rules of DER proper: minimal lengths of at most 8 octets.
inline constexpr LengthRules kStrictDer{8, true};

// The length fields of the element at a read position.
struct Header {
  uint8_t tag = 0;
  int64_t headerSize = 0;     // tag, first length octet and long-form octets
  int64_t contentLength = 0;  // the element is headerSize + contentLength bytes
};

class Reader {
 public:
  Reader() = default;
  // A view over a whole region; a null pointer or a negative size is an empty
  // region.
  Reader(const uint8_t* data, int64_t size) noexcept;
  explicit Reader(std::span<const uint8_t> bytes) noexcept
      : Reader(bytes.data(), static_cast<int64_t>(bytes.size())) {}

  int64_t position() const { return pos_; }
  // End of the element this view stands for (the region's end for a region
  // view).
  int64_t end() const { return end_; }
  // Bytes from the read position to the end of the region.
  int64_t available() const { return size_ - pos_; }
  // The read position counted from the start of the outermost region.
  int64_t offset() const { return origin_ + pos_; }
  bool atEnd() const { return pos_ >= end_; }
  // The bytes from the read position to `end()` (empty when the position is
  // past it).
  std::string_view rest() const noexcept;
  // A new region over `rest()`: nothing after `end()` can be reached from it.
  Reader restAsRegion() const noexcept;

  // The one bounds check: the `count` bytes `ahead` bytes after the read
  // position, or null when any of them lies outside the region.
  const uint8_t* peek(int64_t ahead, int64_t count) const noexcept;
  // True when the read position is before `end()` and its byte is `tag`.
  bool nextIs(uint8_t tag) const noexcept;

  // Reads the tag and length at the read position without moving. ERR_DER_SHORT
  // when the region ends in the header or before the element's end;
  // ERR_DER_FORMAT when `rules` refuse the length's encoding.
  int32_t peekHeader(Header* header, const LengthRules& rules = {}) const noexcept;

  // Tag `tag` (ERR_DER_SHORT at the region's end, else ERR_DER_FORMAT for
  // another tag), then the length under `rules`. `child` becomes a view of the
  // content on the same region; this view moves past the whole element. On
  // failure nothing moves and `child` is unchanged.
  int32_t enter(uint8_t tag, Reader* child, const LengthRules& rules = {}) noexcept;
  // As `enter`, with `child` a region of its own over exactly the content.
  int32_t enterRegion(uint8_t tag, Reader* child, const LengthRules& rules = {}) noexcept;

  // Moves the read position `count` bytes on; ERR_DER_SHORT (nothing moves)
  // when that passes the region's end.
  int32_t skip(int64_t count) noexcept;

 private:
  Reader(const uint8_t* data, int64_t size, int64_t pos, int64_t end, int64_t origin)
      : data_(data), size_(size), pos_(pos), end_(end), origin_(origin) {}

  const uint8_t* data_ = nullptr;
  int64_t size_ = 0;
  int64_t pos_ = 0;
  int64_t end_ = 0;
  int64_t origin_ = 0;
};

}  // namespace seclabel::der
