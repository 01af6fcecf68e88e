// SPDX-License-Identifier: Apache-2.0
#include "label/der_reader.h"

#include <new>

namespace seclabel::label {

int32_t DerReader::expectTag(uint8_t tag) const {
  const uint8_t* byte = in_.peek(0, 1);
  if (byte == nullptr) return ERR_DER_SHORT;
  return *byte == tag ? 0 : ERR_DER_FORMAT;
}

template <typename Fits>
int32_t DerReader::expectShortHeader(uint8_t tag, Fits fits, uint8_t* lengthOctet) const {
  // The tag is tested first, so a lone byte with the wrong tag gives ERR_DER_FORMAT, not
  // ERR_DER_SHORT for the missing length.
  if (int32_t status = expectTag(tag); status != 0) return status;
  const uint8_t* octet = in_.peek(1, 1);
  if (octet == nullptr) return ERR_DER_SHORT;
  if (!fits(*octet)) return ERR_DER_FORMAT;
  *lengthOctet = *octet;
  return 0;
}

int32_t DerReader::peekLength(int64_t* contentLength, int64_t* lengthOctets) const {
  der::Header header;
  // The header size includes the tag byte, hence the minus one below: 0C 81 05 is a header of 3
  // bytes with 2 length octets.
  if (int32_t status = in_.peekHeader(&header); status != 0) return status;
  *contentLength = header.contentLength;
  *lengthOctets = header.headerSize - 1;
  return 0;
}

int32_t DerReader::readUtf8String(std::string* text) {
  DerReader content;
  if (int32_t status = enter(kTagUtf8String, &content); status != 0) return status;
  text->assign(content.rest());
  return 0;
}

int32_t DerReader::readUint8(uint8_t tag, uint8_t* value) {
  uint8_t length = 0;
  auto exactlyOne = [](uint8_t octet) { return octet == 0x01; };
  if (int32_t status = expectShortHeader(tag, exactlyOne, &length); status != 0) return status;
  // Bounded by the region only, whereas readShortFormText() and readNumericString() also test
  // end().
  const uint8_t* content = in_.peek(2, 1);
  if (content == nullptr) return ERR_DER_SHORT;
  *value = *content;
  return in_.skip(3);
}

int32_t DerReader::readBoolean(int32_t* flag) {
  uint8_t content = 0;
  if (int32_t status = readUint8(kTagBoolean, &content); status != 0) return status;
  *flag = content == 0xFF ? 1 : 0;
  return 0;
}

int32_t DerReader::readLooseUint8(uint8_t* value) {
  if (int32_t status = expectTag(kTagInteger); status != 0) return status;
  // The length octet is fetched but not used: 02 05 07 yields 7 and moves 3 bytes.
  const uint8_t* element = in_.peek(0, 3);
  if (element == nullptr) return ERR_DER_SHORT;
  *value = element[2];
  return in_.skip(3);
}

int32_t DerReader::readShortFormText(uint8_t tag, std::string* text) {
  uint8_t length = 0;
  auto shortForm = [](uint8_t octet) { return octet < 0x80; };
  if (int32_t status = expectShortHeader(tag, shortForm, &length); status != 0) return status;
  const int64_t size = 2 + int64_t{length};
  // Tested before the peek, so text that passes both end() and the region gives ERR_DER_FORMAT:
  // length 0x0F with 10 bytes left needs 17.
  if (position() + size > end()) return ERR_DER_FORMAT;
  const uint8_t* content = in_.peek(2, length);
  if (content == nullptr) return ERR_DER_SHORT;
  text->assign(reinterpret_cast<const char*>(content), length);
  return in_.skip(size);
}

int32_t DerReader::readNumericString(std::string* text) {
  uint8_t length = 0;
  auto six = [](uint8_t octet) { return octet == 0x06; };
  if (int32_t status = expectShortHeader(kTagNumericString, six, &length); status != 0) {
    return status;
  }
  if (position() + 8 > end()) return ERR_DER_FORMAT;
  const uint8_t* content = in_.peek(2, 6);
  if (content == nullptr) return ERR_DER_SHORT;
  text->assign(reinterpret_cast<const char*>(content), 6);
  return in_.skip(8);
}

int32_t DerReader::readIntegerDecimal(std::string* text) {
  uint8_t width = 0;
  auto oneToThree = [](uint8_t octet) { return octet >= 1 && octet <= 3; };
  if (int32_t status = expectShortHeader(kTagInteger, oneToThree, &width); status != 0) {
    return status;
  }
  const uint8_t* content = in_.peek(2, width);
  if (content == nullptr) return ERR_DER_SHORT;
  uint32_t value = 0;
  // At most three bytes, so the value peaks at 16777215 and cannot overflow; 01 00 gives 256, and
  // a lone FF gives 255, not -1.
  for (uint8_t i = 0; i < width; ++i) value = value * 256 + content[i];
  *text = renderDecimal(value);
  return in_.skip(2 + int64_t{width});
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
    // The view began at the element, so its position is now the element's size: 0C 03 and three
    // content bytes return 5.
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
    // Where char is signed, a byte from 0x80 up would be negative and its shift a negative index;
    // the cast keeps 0xAB as 10 and 11.
    const auto byte = static_cast<uint8_t>(c);
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

}  // namespace seclabel::label
