// SPDX-License-Identifier: Apache-2.0
// A small, complete security label for the demonstration, the tests, the
// benchmarks and the fuzz targets: 106 DER bytes, classification level 3
// (byte 7), first text "A" (byte 33), a zero content digest (bytes 49..80),
// level mask 7 and one control flags item with flags 1, 0, 1.
//
// The bytes are the file tests/fixtures/example_label.der, compiled in by the
// build (target seclabel_example_label); there is no other copy of them.
#ifndef SECLABEL_EXAMPLES_EXAMPLE_LABEL_H_
#define SECLABEL_EXAMPLES_EXAMPLE_LABEL_H_

#include <cstdint>
#include <span>
#include <vector>

namespace seclabel::examples {

// The bytes of tests/fixtures/example_label.der.
std::span<const uint8_t> exampleLabelBytes();

inline std::vector<uint8_t> exampleLabel() {
  const std::span<const uint8_t> bytes = exampleLabelBytes();
  return {bytes.begin(), bytes.end()};
}

}  // namespace seclabel::examples

#endif  // SECLABEL_EXAMPLES_EXAMPLE_LABEL_H_
