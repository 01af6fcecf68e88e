// SPDX-License-Identifier: Apache-2.0
#include "der/der_writer.h"

#include <iterator>

namespace seclabel::der {

std::vector<uint8_t> encodeLength(uint64_t length) {
  if (length < 0x80) return {static_cast<uint8_t>(length)};
  uint8_t octets[sizeof length];
  size_t count = 0;
  // The octets are collected lowest first and written out in reverse, which gives big-endian order
  // without leading zeros: 300 is collected as 2C, 01 and leaves as 82 01 2C.
  for (uint64_t n = length; n != 0; n >>= 8) octets[count++] = static_cast<uint8_t>(n & 0xFF);
  std::vector<uint8_t> out;
  out.reserve(1 + count);
  out.push_back(static_cast<uint8_t>(0x80 | count));
  while (count != 0) out.push_back(octets[--count]);
  return out;
}

// `bytes` must not point into this writer's own vector, since the insert may move it.
void Writer::addBytes(std::span<const uint8_t> bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

void Writer::addBytes(std::string_view bytes) {
  for (const char c : bytes) out_.push_back(static_cast<uint8_t>(c));
}

void Writer::addElement(uint8_t tag, std::span<const uint8_t> content) {
  out_.push_back(tag);
  const std::vector<uint8_t> length = encodeLength(content.size());
  out_.insert(out_.end(), length.begin(), length.end());
  addBytes(content);
}

void Writer::addElement(uint8_t tag, std::string_view content) {
  addElement(tag, std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
}

void Writer::addUint8(uint8_t tag, uint8_t value) { out_.insert(out_.end(), {tag, 0x01, value}); }

void Writer::open(uint8_t tag) {
  out_.push_back(tag);
  // One length octet is reserved; close() widens it when the content needs
  // the long form.
  out_.push_back(0);
  open_.push_back(out_.size());
}

void Writer::close() {
  if (open_.empty()) return;
  const size_t content = open_.back();
  open_.pop_back();
  const std::vector<uint8_t> length = encodeLength(out_.size() - content);
  // The insert below may reallocate, so this iterator is not used after it. For 200 content bytes
  // the length is 81 C8: 81 replaces the reserved octet and C8 goes in behind it, moving the
  // content by one.
  const auto lengthAt = out_.begin() + static_cast<std::ptrdiff_t>(content - 1);
  *lengthAt = length[0];
  out_.insert(lengthAt + 1, std::next(length.begin()), length.end());
}

std::vector<uint8_t> Writer::finish() {
  while (!open_.empty()) close();
  std::vector<uint8_t> out;
  out.swap(out_);
  return out;
}

std::vector<uint8_t> element(uint8_t tag, std::span<const uint8_t> content) {
  Writer writer;
  writer.addElement(tag, content);
  return writer.finish();
}

std::vector<uint8_t> element(uint8_t tag, std::string_view content) {
  Writer writer;
  writer.addElement(tag, content);
  return writer.finish();
}

}  // namespace seclabel::der
