// SPDX-License-Identifier: Apache-2.0
// MD5 as RFC 1321 defines it: 64-byte blocks, four rounds of sixteen steps, little-endian words,
// padding with 0x80, zeros and the 64-bit bit count.
#include "label/md5.h"

#include <cstring>

namespace seclabel::label {

namespace {

// Per-step left rotations and sine-derived constants (RFC 1321, section 3.4).
constexpr uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Needs n from 1 to 31, because a shift by 32 is undefined; kShift stays within 4 to 23.
uint32_t rotateLeft(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

// Shifting bytes together works for unaligned input and on hosts of either byte order: 01 02 03 04
// gives 0x04030201. Widening first keeps the shift by 24 out of signed int.
uint32_t loadLittleEndian(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

// Mixes one block into the state; `block` must have 64 readable bytes. The rounds run on copies,
// because the old state is needed again for the final additions.
void Md5::transform(const uint8_t* block) {
  uint32_t words[16];
  for (int i = 0; i < 16; ++i) words[i] = loadLittleEndian(block + 4 * i);
  uint32_t a = state_[0];
  uint32_t b = state_[1];
  uint32_t c = state_[2];
  uint32_t d = state_[3];
  for (uint32_t i = 0; i < 64; ++i) {
    uint32_t f = 0;
    uint32_t g = 0;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // Each round visits all sixteen words in its own order: this one starts with words 1, 6, 11,
      // the next with 5, 8, 11 and the last with 0, 7, 14.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // Must be computed before the variables shift along, as it uses the old `a`. The sums wrap
    // modulo 2^32, as MD5 requires.
    const uint32_t rotated = rotateLeft(a + f + kSine[i] + words[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

// Between calls, buffer_ holds the byteCount_ % 64 bytes that do not yet fill a block. With 10
// bytes waiting, 100 new ones give 54 to complete that block and leave 46 in the buffer.
void Md5::update(const uint8_t* data, size_t size) {
  if (size == 0) return;
  // Read before the count grows, since it is the offset where the waiting bytes end.
  size_t used = static_cast<size_t>(byteCount_ % 64);
  byteCount_ += size;
  if (used != 0) {
    const size_t take = size < 64 - used ? size : 64 - used;
    std::memcpy(buffer_.data() + used, data, take);
    data += take;
    size -= take;
    used += take;
    if (used < 64) return;
    transform(buffer_.data());
  }
  for (; size >= 64; data += 64, size -= 64) transform(data);
  // The buffer has no waiting bytes at this point, so the remainder goes to its start.
  if (size != 0) std::memcpy(buffer_.data(), data, size);
}

void Md5::update(std::string_view data) {
  update(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

// Ends the message: padding and length go through update and change the state, so the object
// cannot continue the same message afterwards.
Md5::Digest Md5::finish() {
  // Taken before padding, because update would count the padding bytes too.
  const uint64_t bitCount = byteCount_ * 8;
  uint8_t padding[72] = {0x80};
  const size_t used = static_cast<size_t>(byteCount_ % 64);
  // Pads to 56 modulo 64, leaving room for the eight length bytes. At least one byte is needed for
  // 0x80: 55 used bytes take 1, while 56 take 64 and spill into another block.
  const size_t padLength = used < 56 ? 56 - used : 120 - used;
  update(padding, padLength);
  uint8_t lengthBytes[8];
  for (int i = 0; i < 8; ++i) lengthBytes[i] = static_cast<uint8_t>(bitCount >> (8 * i));
  update(lengthBytes, 8);
  Digest digest;
  // Writes each state word low byte first, so digest byte 5 is the second-lowest byte of
  // state_[1].
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(state_[i / 4] >> (8 * (i % 4)));
  return digest;
}

std::string md5Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  Md5 md5;
  md5.update(bytes);
  const Md5::Digest digest = md5.finish();
  std::string hex;
  hex.reserve(32);
  for (const uint8_t byte : digest) {
    // The high half comes first and zeros are kept, so 0x0A gives "0a" and the result has 32
    // digits.
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0F]);
  }
  return hex;
}

}  // namespace seclabel::label
