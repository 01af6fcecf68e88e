// SPDX-License-Identifier: Apache-2.0
// The top-level label locator over arbitrary bytes: it must never read
// outside them, and what it accepts must lie within them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "files/label_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > INT32_MAX) return 0;
  // An exact copy, so that any read past the input is caught.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(bytes.get(), data, size);
  seclabel::files::LabelFieldMap map;
  const int32_t n =
      seclabel::files::locateLabelFields(bytes.get(), static_cast<int32_t>(size), map);
  if (n < 0 || static_cast<size_t>(n) > size) std::abort();
  const size_t mapped = map.hasItems ? 13 : 12;
  for (size_t i = 0; n > 0 && i < mapped; ++i) {
    const auto& field = map.fields[i];
    if (field.position < 0 || field.length < 0 ||
        static_cast<int64_t>(field.position) + field.length > n) {
      std::abort();
    }
  }
  return 0;
}
