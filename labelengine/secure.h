// Small helpers for secret data: wiping holders and constant-time comparison.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"

namespace labelengine {

// True when a[0, n) equals b[0, n). The time taken depends on n only, not on
// where the bytes differ.
bool ConstantTimeEqual(const uint8_t* a, const uint8_t* b, size_t n);

// A fixed-size byte buffer for secrets, wiped when it goes out of scope.
template <size_t N>
struct SecretBytes {
  uint8_t bytes[N] = {};

  SecretBytes() = default;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { platform::SecureWipe(bytes, N); }

  uint8_t* data() { return bytes; }
  const uint8_t* data() const { return bytes; }
  static constexpr size_t size() { return N; }
};

// Wipes any trivially-copyable object in place.
template <typename T>
void WipeObject(T* object) {
  platform::SecureWipe(object, sizeof(T));
}

}  // namespace labelengine
