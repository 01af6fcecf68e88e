// SPDX-License-Identifier: Apache-2.0
// MD5 message digest (RFC 1321).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace seclabel::label {

// Incremental MD5: any split of the input into `update` calls gives the same digest.
class Md5 {
 public:
  using Digest = std::array<uint8_t, 16>;

  Md5();
  void update(const uint8_t* data, size_t size);
  void update(std::string_view data);
  // The digest of everything given so far. The object is spent afterwards.
  Digest finish();

 private:
  void transform(const uint8_t* block);

  std::array<uint32_t, 4> state_;
  std::array<uint8_t, 64> buffer_{};
  uint64_t byteCount_ = 0;
};

// The 16 digest bytes of `bytes` as 32 lower-case hexadecimal digits, high half of each first.
std::string md5Hex(std::string_view bytes);

}  // namespace seclabel::label
