// SPDX-License-Identifier: Apache-2.0
#include "label_test_util.h"

#include <stdexcept>
#include <vector>

#include "der/der_writer.h"

namespace seclabel::label::testing {

std::string hex(std::string_view digits) {
  std::string out;
  int high = -1;
  for (size_t i = 0; i < digits.size(); ++i) {
    const char c = digits[i];
    if (c == ' ') continue;
    if (c == '\'') {
      const size_t close = digits.find('\'', i + 1);
      if (close == std::string_view::npos) throw std::invalid_argument("unclosed quote");
      out.append(digits.substr(i + 1, close - i - 1));
      // Moves to the closing quote; the loop's own increment then steps past it.
      i = close;
      continue;
    }
    int value = 0;
    if (c >= '0' && c <= '9') {
      value = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      value = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      value = c - 'a' + 10;
    } else {
      throw std::invalid_argument("bad hex digit");
    }
    // -1 means no digit is waiting, since 0 is a valid first digit: "0C" stores 0, then gives 0 *
    // 16 + 12.
    if (high < 0) {
      high = value;
    } else {
      out.push_back(static_cast<char>(high * 16 + value));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

std::string tlv(uint8_t tag, std::string_view content) {
  const std::vector<uint8_t> element = der::element(tag, content);
  return std::string(element.begin(), element.end());
}

std::string LabelParts::content() const {
  std::string out = version + classificationLevel + timeBlock + text1 + text2 + text3 + textList +
                    pairGroup + codedGroup + contentDigest + levelMask + timedEntries;
  if (items) out += *items;
  return out + extra;
}

std::string itemList(std::initializer_list<std::string> items) {
  std::string content;
  for (const std::string& i : items) content += i;
  return tlv(0x30, content);
}

std::string item(uint8_t type, std::string_view wrapperContent) {
  // The type takes one content byte, so a value above 127 would encode a negative INTEGER.
  return tlv(0x30, std::string{0x02, 0x01, static_cast<char>(type)} + tlv(0x04, wrapperContent));
}

std::string controlFlagsItem(std::string_view sequence) { return item(4, sequence); }

}  // namespace seclabel::label::testing
