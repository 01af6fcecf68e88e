#include "label/der_reader.h"

#include <new>

namespace seclabel::label {

DerReader::DerReader(const uint8_t* data, int64_t size)
    : data_(data), size_(data == nullptr || size < 0 ? 0 : size), pos_(0), end_(size_) {}

const uint8_t* DerReader::bytesAt(int64_t offset, int64_t count) const {
  if (offset < 0 || count < 0 || offset > size_ || count > size_ - offset) return nullptr;
  return data_ + offset;
}

std::string_view DerReader::rest() const {
  const int64_t count = end_ > pos_ ? end_ - pos_ : 0;
  const uint8_t* bytes = bytesAt(pos_, count);
  if (bytes == nullptr || count == 0) return {};
  return {reinterpret_cast<const char*>(bytes), static_cast<size_t>(count)};
}

DerReader DerReader::restAsRegion() const {
  const std::string_view bytes = rest();
  return DerReader(reinterpret_cast<const uint8_t*>(bytes.data()),
                   static_cast<int64_t>(bytes.size()));
}

bool DerReader::hasOptional(uint8_t tag) const {
  if (pos_ >= end_) return false;
  const uint8_t* byte = bytesAt(pos_, 1);
  return byte != nullptr && *byte == tag;
}

int32_t DerReader::expectFilled() const { return pos_ == end_ ? 0 : ERR_DER_FORMAT; }

int32_t DerReader::expectTag(uint8_t tag) const {
  const uint8_t* byte = bytesAt(pos_, 1);
  if (byte == nullptr) return ERR_DER_SHORT;
  return *byte == tag ? 0 : ERR_DER_FORMAT;
}

int32_t DerReader::peekLength(int64_t* contentLength, int64_t* lengthOctets) const {
  const uint8_t* first = bytesAt(pos_, 2);
  if (first == nullptr) return ERR_DER_SHORT;
  const int64_t available = size_ - pos_;
  int64_t length = first[1];
  int64_t octets = 1;
  if (length >= 0x80) {
    const int64_t extra = length - 0x80;
    length = 0;
    for (int64_t i = 0; i < extra; ++i) {
      const uint8_t* octet = bytesAt(pos_ + 2 + i, 1);
      if (octet == nullptr) return ERR_DER_SHORT;
      length = length * 256 + *octet;
      // Nothing this long fits the region; stopping here also keeps `length` from overflowing.
      if (length > available) return ERR_DER_SHORT;
    }
    octets = 1 + extra;
  }
  if (1 + octets + length > available) return ERR_DER_SHORT;
  *contentLength = length;
  *lengthOctets = octets;
  return 0;
}

int32_t DerReader::enter(uint8_t tag, DerReader* child) {
  if (int32_t status = expectTag(tag); status != 0) return status;
  int64_t length = 0;
  int64_t octets = 0;
  if (int32_t status = peekLength(&length, &octets); status != 0) return status;
  const int64_t contentStart = pos_ + 1 + octets;
  *child = DerReader(data_, size_, contentStart, contentStart + length);
  pos_ = contentStart + length;
  return 0;
}

int32_t DerReader::readUtf8String(std::string* text) {
  DerReader content;
  if (int32_t status = enter(kTagUtf8String, &content); status != 0) return status;
  text->assign(content.rest());
  return 0;
}

int32_t DerReader::readUint8(uint8_t tag, uint8_t* value) {
  if (int32_t status = expectTag(tag); status != 0) return status;
  const uint8_t* lengthOctet = bytesAt(pos_ + 1, 1);
  if (lengthOctet == nullptr) return ERR_DER_SHORT;
  if (*lengthOctet != 0x01) return ERR_DER_FORMAT;
  const uint8_t* content = bytesAt(pos_ + 2, 1);
  if (content == nullptr) return ERR_DER_SHORT;
  *value = *content;
  pos_ += 3;
  return 0;
}

int32_t DerReader::readBoolean(int32_t* flag) {
  uint8_t content = 0;
  if (int32_t status = readUint8(kTagBoolean, &content); status != 0) return status;
  *flag = content == 0xFF ? 1 : 0;
  return 0;
}

int32_t DerReader::readLooseUint8(uint8_t* value) {
  if (int32_t status = expectTag(kTagInteger); status != 0) return status;
  const uint8_t* element = bytesAt(pos_, 3);
  if (element == nullptr) return ERR_DER_SHORT;
  *value = element[2];
  pos_ += 3;
  return 0;
}

int32_t DerReader::readShortFormText(uint8_t tag, std::string* text) {
  if (int32_t status = expectTag(tag); status != 0) return status;
  const uint8_t* lengthOctet = bytesAt(pos_ + 1, 1);
  if (lengthOctet == nullptr) return ERR_DER_SHORT;
  if (*lengthOctet >= 0x80) return ERR_DER_FORMAT;
  const int64_t size = 2 + int64_t{*lengthOctet};
  if (pos_ + size > end_) return ERR_DER_FORMAT;
  const uint8_t* content = bytesAt(pos_ + 2, *lengthOctet);
  if (content == nullptr) return ERR_DER_SHORT;
  text->assign(reinterpret_cast<const char*>(content), *lengthOctet);
  pos_ += size;
  return 0;
}

int32_t DerReader::readNumericString(std::string* text) {
  if (int32_t status = expectTag(kTagNumericString); status != 0) return status;
  const uint8_t* lengthOctet = bytesAt(pos_ + 1, 1);
  if (lengthOctet == nullptr) return ERR_DER_SHORT;
  if (*lengthOctet != 0x06) return ERR_DER_FORMAT;
  if (pos_ + 8 > end_) return ERR_DER_FORMAT;
  const uint8_t* content = bytesAt(pos_ + 2, 6);
  if (content == nullptr) return ERR_DER_SHORT;
  text->assign(reinterpret_cast<const char*>(content), 6);
  pos_ += 8;
  return 0;
}

int32_t DerReader::readIntegerDecimal(std::string* text) {
  if (int32_t status = expectTag(kTagInteger); status != 0) return status;
  const uint8_t* lengthOctet = bytesAt(pos_ + 1, 1);
  if (lengthOctet == nullptr) return ERR_DER_SHORT;
  const uint8_t width = *lengthOctet;
  if (width < 1 || width > 3) return ERR_DER_FORMAT;
  const uint8_t* content = bytesAt(pos_ + 2, width);
  if (content == nullptr) return ERR_DER_SHORT;
  uint32_t value = 0;
  for (uint8_t i = 0; i < width; ++i) value = value * 256 + content[i];
  *text = renderDecimal(value);
  pos_ += 2 + width;
  return 0;
}

int32_t derReadLength(const uint8_t* element, int32_t& count) {
  int64_t length = 0;
  int64_t octets = 0;
  if (int32_t status = DerReader(element, count).peekLength(&length, &octets); status != 0) {
    return status;
  }
  // The element fits in `count`, so both values fit in 32 bits.
  count = static_cast<int32_t>(octets);
  return static_cast<int32_t>(length);
}

int32_t derReadUtf8String(std::string& text, const uint8_t* element, int32_t count) {
  try {
    DerReader reader(element, count);
    if (int32_t status = reader.readUtf8String(&text); status != 0) return status;
    return static_cast<int32_t>(reader.position());
  } catch (const std::bad_alloc&) {
    return ERR_DER_NO_MEMORY;
  }
}

std::string renderDecimal(uint32_t value) { return std::to_string(value); }

std::string renderHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

}  // namespace seclabel::label
