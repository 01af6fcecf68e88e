// SPDX-License-Identifier: Apache-2.0
// Memory that holds a secret (a PIN, a key, a text read from a credentials
// file): one holder for every component, wiped whenever its content goes.
#ifndef SECLABEL_COMMON_SECRET_SECRET_H_
#define SECLABEL_COMMON_SECRET_SECRET_H_

#include <cstddef>
#include <type_traits>
#include <utility>

namespace seclabel::common {

// Sets `size` bytes at `data` to zero in a way the compiler must perform even
// when the memory is released right after; the one wipe of the core, the
// engine and the tool. A null `data` or a size of 0 does nothing.
void wipeMemory(void* data, size_t size) noexcept;

// A growable holder (std::string, std::vector of bytes): wiped over its whole
// capacity, since the part beyond its size may still hold earlier content.
template <typename T>
concept GrowableBytes = requires(T v) {
  v.capacity();
  v.resize(v.capacity());
  v.clear();
  v.data();
  requires std::is_trivially_copyable_v<typename T::value_type>;
};

// Any other holder is one block of plain bytes (std::array, a plain struct).
template <typename T>
concept SecretHolder = GrowableBytes<T> || std::is_trivially_copyable_v<T>;

// Zeros every byte `value` holds; a growable holder is left empty, with its
// buffer kept.
template <SecretHolder T>
void wipeValue(T& value) noexcept {
  if constexpr (GrowableBytes<T>) {
    // Within the capacity: no allocation, so nothing can throw.
    value.resize(value.capacity());
    wipeMemory(value.data(), value.size() * sizeof(typename T::value_type));
    value.clear();
  } else {
    wipeMemory(&value, sizeof value);
  }
}

// Holds `bytes` and wipes them when the holder goes, when it is moved from or
// assigned over, and on wipe(). It cannot be copied, so the secret has one
// place: a growable holder keeps the buffer it was given, which callers
// reserve once to bound it (a growth would leave the old buffer unwiped).
template <SecretHolder T>
struct Secret {
  T bytes{};

  Secret() = default;
  // Takes the buffer of `value`; whatever stays behind in `value` (a short
  // string's inline characters) is wiped.
  explicit Secret(T&& value) noexcept : bytes(std::move(value)) { wipeValue(value); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& other) noexcept : bytes(std::move(other.bytes)) { wipeValue(other.bytes); }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      wipeValue(bytes);
      bytes = std::move(other.bytes);
      wipeValue(other.bytes);
    }
    return *this;
  }
  ~Secret() { wipeValue(bytes); }

  void wipe() noexcept { wipeValue(bytes); }
  auto* data() noexcept { return bytes.data(); }
  const auto* data() const noexcept { return bytes.data(); }
  size_t size() const noexcept { return bytes.size(); }
};

}  // namespace seclabel::common

#endif  // SECLABEL_COMMON_SECRET_SECRET_H_
