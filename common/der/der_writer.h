// SPDX-License-Identifier: Apache-2.0
// Writing DER elements, in the manner of BoringSSL's CBB.
//
// A `Writer` appends to a byte vector it owns. `open(tag)` starts a
// constructed or primitive element whose content is whatever is appended
// until the matching `close()`, which then writes the element's length in its
// minimal form (short form below 0x80, else the fewest long-form octets) in
// front of the content. Elements nest to any depth. Writing allocates, so it
// may throw std::bad_alloc; it never reads outside what it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace seclabel::der {

// The minimal DER length octets for a content of `length` bytes.
std::vector<uint8_t> encodeLength(uint64_t length);

class Writer {
 public:
  Writer() = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Appends raw bytes (a whole encoded element, or content of the open one).
  void addBytes(std::span<const uint8_t> bytes);
  void addBytes(std::string_view bytes);
  void addByte(uint8_t byte) { out_.push_back(byte); }

  // A whole element: tag, minimal length, content.
  void addElement(uint8_t tag, std::span<const uint8_t> content);
  void addElement(uint8_t tag, std::string_view content);
  // A one-byte element: tag, 0x01, value.
  void addUint8(uint8_t tag, uint8_t value);

  // Starts an element with tag `tag`; its content is what follows until the
  // matching close().
  void open(uint8_t tag);
  // Ends the innermost open element and writes its length. Does nothing when
  // no element is open.
  void close();
  // How many elements are open.
  size_t depth() const { return open_.size(); }

  // Bytes written so far. Open elements are not yet complete.
  const std::vector<uint8_t>& bytes() const { return out_; }
  size_t size() const { return out_.size(); }
  // Closes every open element and hands over the bytes; the writer is empty
  // afterwards.
  std::vector<uint8_t> finish();

 private:
  std::vector<uint8_t> out_;
  std::vector<size_t> open_;  // offset of each open element's content
};

// One element as bytes: tag, minimal length, content.
std::vector<uint8_t> element(uint8_t tag, std::span<const uint8_t> content);
std::vector<uint8_t> element(uint8_t tag, std::string_view content);

}  // namespace seclabel::der
