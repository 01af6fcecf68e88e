// SPDX-License-Identifier: Apache-2.0
#include "config/encodings.h"

#include <stdexcept>

namespace seclabel::config {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';

[[noreturn]] void invalidEncoding() { throw std::runtime_error("Invalid encoding"); }

}  // namespace

std::string Base64Encode(const std::string& bytes) {
  const size_t n = bytes.size();
  // Rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters, and no bytes give an empty
  // text.
  std::string text((n + 2) / 3 * 4, kPad);
  size_t out = 0;
  uint32_t bits = 0;
  int pending = 0;  // bits held in `bits`, fewer than 6 between bytes
  for (const char c : bytes) {
    // The cast keeps bytes from 0x80 up from being sign-extended over the pending bits.
    bits = (bits << 8) | static_cast<uint8_t>(c);
    pending += 8;
    while (pending >= 6) {
      pending -= 6;
      text[out++] = kAlphabet[(bits >> pending) & 0x3F];
    }
    bits &= (1u << pending) - 1;
  }
  // For the single byte 0x41 two bits (01) remain; shifted left by 4 they give 16, so the text is
  // "QQ==".
  if (pending > 0) text[out++] = kAlphabet[(bits << (6 - pending)) & 0x3F];
  // The rest of the text was preset to the pad character.
  return text;
}

uint8_t Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  invalidEncoding();
}

std::string Base64Decode(const std::string& text) {
  size_t end = text.size();
  size_t pads = 0;
  while (end > 0 && text[end - 1] == kPad) {
    if (++pads == 3) invalidEncoding();
    --end;
  }
  std::string bytes;
  bytes.reserve(end * 6 / 8);
  uint32_t bits = 0;
  int pending = 0;
  for (size_t i = 0; i < end; ++i) {
    bits = (bits << 6) | Base64Value(text[i]);
    pending += 6;
    // One test is enough: at most 6 bits were pending before this character, so at most 12 are
    // now.
    if (pending >= 8) {
      pending -= 8;
      bytes.push_back(static_cast<char>((bits >> pending) & 0xFF));
      bits &= (1u << pending) - 1;
    }
  }
  // Bits left in `bits` belong to a partly filled byte, which is dropped.
  return bytes;
}

void XorByIndex(std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The index wraps, so byte 256 is XORed with 0, as byte 0 is.
    bytes[i] = static_cast<char>(static_cast<uint8_t>(bytes[i]) ^ static_cast<uint8_t>(i & 0xFF));
  }
}

}  // namespace seclabel::config
