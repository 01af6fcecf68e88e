// A small, complete security label for the demonstration, the benchmarks and
// the fuzz targets: 106 DER bytes, classification level 3 (byte 7), first
// text "A" (byte 33), a zero content digest (bytes 49..80), level mask 7 and
// one control flags item with flags 1, 0, 1.
#ifndef SECLABEL_EXAMPLES_EXAMPLE_LABEL_H_
#define SECLABEL_EXAMPLES_EXAMPLE_LABEL_H_

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace seclabel::examples {

inline std::vector<uint8_t> exampleLabel() {
  std::vector<uint8_t> label = {0x30, 0x68, 0x02, 0x01, 0x01, 0x02,
                                0x01, 0x03, 0x30, 0x11, 0x18, 0x0F};
  for (char c : std::string("20240101080000Z")) label.push_back(static_cast<uint8_t>(c));
  const uint8_t middle[] = {0x0C, 0x01, 0x41, 0x0C, 0x00, 0x0C, 0x00, 0x30, 0x00, 0x30, 0x02,
                            0x31, 0x00, 0x30, 0x05, 0x0A, 0x01, 0x00, 0x31, 0x00, 0x04, 0x20};
  label.insert(label.end(), std::begin(middle), std::end(middle));
  label.insert(label.end(), 32, 0);
  const uint8_t tail[] = {0x0A, 0x01, 0x07, 0x30, 0x00, 0x30, 0x12, 0x30, 0x10,
                          0x02, 0x01, 0x04, 0x04, 0x0B, 0x30, 0x09, 0x80, 0x01,
                          0x01, 0x81, 0x01, 0x00, 0x82, 0x01, 0x01};
  label.insert(label.end(), std::begin(tail), std::end(tail));
  return label;
}

}  // namespace seclabel::examples

#endif  // SECLABEL_EXAMPLES_EXAMPLE_LABEL_H_
