// SPDX-License-Identifier: Apache-2.0
#include "der/der_reader.h"

namespace seclabel::der {

const char* derStatusName(int32_t status) {
  switch (status) {
    case ERR_DER_FORMAT:
      return "ERR_DER_FORMAT";
    case ERR_DER_SHORT:
      return "ERR_DER_SHORT";
    case ERR_DER_NO_MEMORY:
      return "ERR_DER_NO_MEMORY";
    default:
      // Success (0) and unknown codes both give null, so check before printing.
      return nullptr;
  }
}

Reader::Reader(const uint8_t* data, int64_t size) noexcept
    : data_(data), size_(data == nullptr || size < 0 ? 0 : size), pos_(0), end_(size_) {}

const uint8_t* Reader::peek(int64_t ahead, int64_t count) const noexcept {
  // pos_ lies in [0, size_] for every view, so the subtraction cannot overflow.
  if (ahead < 0 || count < 0 || ahead > size_ - pos_ || count > size_ - pos_ - ahead) {
    return nullptr;
  }
  return data_ + pos_ + ahead;
}

std::string_view Reader::rest() const noexcept {
  // `skip` is bounded by the region, not by `end_`, so the position can lie past the element's
  // end.
  if (end_ <= pos_) return {};
  const uint8_t* bytes = peek(0, end_ - pos_);
  if (bytes == nullptr) return {};
  return {reinterpret_cast<const char*>(bytes), static_cast<size_t>(end_ - pos_)};
}

Reader Reader::restAsRegion() const noexcept {
  // Passing `offset()` as the new origin keeps offsets continuous although the child's positions
  // restart at 0.
  const std::string_view bytes = rest();
  const auto size = static_cast<int64_t>(bytes.size());
  return Reader(reinterpret_cast<const uint8_t*>(bytes.data()), size, 0, size, offset());
}

bool Reader::nextIs(uint8_t tag) const noexcept {
  if (pos_ >= end_) return false;
  const uint8_t* byte = peek(0, 1);
  return byte != nullptr && *byte == tag;
}

int32_t Reader::peekHeader(Header* header, const LengthRules& rules) const noexcept {
  const uint8_t* first = peek(0, 2);
  if (first == nullptr) return ERR_DER_SHORT;
  const int64_t available = size_ - pos_;
  int64_t length = first[1];
  int64_t octets = 0;
  if (length >= 0x80) {
    octets = length - 0x80;
    if (octets > rules.maxLengthOctets) return ERR_DER_FORMAT;
    if (rules.minimal && octets == 0) return ERR_DER_FORMAT;
    length = 0;
    for (int64_t i = 0; i < octets; ++i) {
      const uint8_t* octet = peek(2 + i, 1);
      if (octet == nullptr) return ERR_DER_SHORT;
      if (rules.minimal && i == 0 && *octet == 0) return ERR_DER_FORMAT;
      // Big-endian: octets 01 00 give 1, then 1 * 256 + 0 = 256.
      length = length * 256 + *octet;
      // Nothing this long fits the region; stopping here also keeps `length`
      // from overflowing.
      if (length > available) return ERR_DER_SHORT;
    }
    // Under minimal rules 81 7F is refused, since 127 fits the short form.
    if (rules.minimal && length < 0x80) return ERR_DER_FORMAT;
  }
  const int64_t headerSize = 2 + octets;
  // Every header byte was already peeked, so the subtraction cannot go negative.
  if (length > available - headerSize) return ERR_DER_SHORT;
  header->tag = first[0];
  header->headerSize = headerSize;
  header->contentLength = length;
  return 0;
}

int32_t Reader::enter(uint8_t tag, Reader* child, const LengthRules& rules) noexcept {
  // The tag is tested before the length, so a wrong tag reports ERR_DER_FORMAT even when the
  // header is also truncated.
  const uint8_t* byte = peek(0, 1);
  if (byte == nullptr) return ERR_DER_SHORT;
  if (*byte != tag) return ERR_DER_FORMAT;
  Header header;
  if (int32_t status = peekHeader(&header, rules); status != 0) return status;
  const int64_t contentStart = pos_ + header.headerSize;
  *child = Reader(data_, size_, contentStart, contentStart + header.contentLength, origin_);
  pos_ = contentStart + header.contentLength;
  return 0;
}

int32_t Reader::enterRegion(uint8_t tag, Reader* child, const LengthRules& rules) noexcept {
  // The local view leaves `child` untouched if `enter` fails.
  Reader content;
  if (int32_t status = enter(tag, &content, rules); status != 0) return status;
  *child = content.restAsRegion();
  return 0;
}

int32_t Reader::skip(int64_t count) noexcept {
  if (count < 0 || count > size_ - pos_) return ERR_DER_SHORT;
  pos_ += count;
  return 0;
}

}  // namespace seclabel::der
