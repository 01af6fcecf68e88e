// SPDX-License-Identifier: Apache-2.0
// Fingerprints arbitrary bytes as a security label: the result is 0 exactly when the label
// decodes, the digits are those of the fingerprint text's MD5, and no byte past the capacity is
// written. The input also drives the item text transform directly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "label/label_decoder.h"
#include "label/label_fingerprint.h"
#include "label/md5.h"

using namespace seclabel::label;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto length = static_cast<int32_t>(
      size > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : size);
  // The first byte picks the capacity, so short buffers are tried too.
  const int32_t capacity = size == 0 ? 33 : 1 + data[0] % 40;

  char out[48];
  std::memset(out, '#', sizeof out);
  const int32_t result = computeLabelFingerprint(data, length, out, capacity);

  LabelRecord record;
  const bool decodes = parseLabel(record, data, length) > 0;
  if (result != (decodes ? 0 : -1)) std::abort();
  const size_t written = decodes ? std::min<size_t>(32, static_cast<size_t>(capacity)) : 0;
  if (decodes) {
    const std::string digits = md5Hex(buildFingerprintText(record));
    if (std::memcmp(out, digits.data(), written) != 0) std::abort();
  }
  for (size_t i = written; i < sizeof out; ++i) {
    if (out[i] != '#') std::abort();
  }

  const std::string transformed =
      transformItemText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (transformed.size() > size) std::abort();
  return 0;
}
