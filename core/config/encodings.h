// SPDX-License-Identifier: Apache-2.0
// The two encodings of the stored credentials: the byte-index transform and
// Base64 (RFC 4648, standard alphabet). The stored form of a text is the
// Base64 of its bytes after XorByIndex. Both work on bytes, with no code-page
// conversion; byte strings are std::string with an explicit length and may
// hold zero bytes.
#ifndef SECLABEL_CORE_CONFIG_ENCODINGS_H_
#define SECLABEL_CORE_CONFIG_ENCODINGS_H_

#include <cstdint>
#include <string>

namespace seclabel::config {

// The text of `bytes`: 4 characters for every 3 bytes, the last group
// completed with zero bits and followed by "=" or "==" when 2 or 1 bytes are
// left over. No line breaks. The result is sized once, before it is filled.
std::string Base64Encode(const std::string& bytes);

// The bytes of `text`. Throws std::runtime_error("Invalid encoding") for three
// or more "=" at the end, or for any character outside the alphabet before
// that final run of at most two "=" (spaces, line breaks, "-", "_", bytes from
// 0x80 up, an "=" elsewhere). Lenient otherwise: the pad characters are
// optional and their number is not checked against the length, a lone last
// character adds nothing, and the unused bits of the last character are
// ignored. Never returns a partial result.
std::string Base64Decode(const std::string& text);

// The value 0 to 63 of an alphabet character; throws
// std::runtime_error("Invalid encoding") for any other byte.
uint8_t Base64Value(char c);

// Byte i becomes byte i XOR (i mod 256), over the whole length, in place.
// Applying it twice gives back the input.
void XorByIndex(std::string& bytes);

}  // namespace seclabel::config

#endif  // SECLABEL_CORE_CONFIG_ENCODINGS_H_
