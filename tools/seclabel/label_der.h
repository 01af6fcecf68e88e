// SPDX-License-Identifier: Apache-2.0
// The tool's label builder, DER side: the security label as a plain
// structure and its DER encoding and decoding, through the project's DER
// reader and writer (common/der). The JSON form is label_json.h.
#ifndef SECLABEL_TOOLS_SECLABEL_LABEL_DER_H_
#define SECLABEL_TOOLS_SECLABEL_LABEL_DER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace seclabel::tool {

// A label that cannot be encoded, decoded or read from JSON; the message
// says where (a JSON path or a byte offset) and why.
class LabelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Bytes = std::vector<uint8_t>;

struct TimeBlock {
  std::string firstTime;
  std::optional<std::string> sixDigitCode;  // exactly 6 characters
  std::optional<std::string> secondTime;
  std::optional<std::string> note;
  bool operator==(const TimeBlock&) const = default;
};

struct TextPair {
  std::string first, second;
  bool operator==(const TextPair&) const = default;
};

struct PairGroup {
  std::vector<TextPair> pairs;
  std::optional<std::string> note;
  bool operator==(const PairGroup&) const = default;
};

struct CodedText {
  uint8_t code = 0;
  std::string text;
  bool operator==(const CodedText&) const = default;
};

struct CodedGroup {
  uint8_t kind = 0;
  std::vector<CodedText> entries;
  bool operator==(const CodedGroup&) const = default;
};

struct TimedEntry {
  std::string time, text;
  uint8_t code = 0;
  std::optional<uint8_t> extraCode;
  std::optional<TimeBlock> timeBlock;
  std::optional<std::string> note;
  bool operator==(const TimedEntry&) const = default;
};

constexpr uint8_t kControlFlagsItem = 4;
// A time is a short-form element: fewer than this many characters.
constexpr size_t kShortFormLimit = 0x80;
constexpr size_t kSixDigitCodeLength = 6;
constexpr uint32_t kMaxItemNumber = 0xFFFFFF;

struct LabelItem {
  uint8_t type = 0;
  std::optional<uint8_t> flag;  // the BOOLEAN's content byte when present
  // By type: 1 and 5 the inner string's bytes, any other type but 2, 3
  // and 4 the wrapper's bytes.
  std::string bytes;
  uint32_t number = 0;                          // types 2 and 3
  std::array<std::optional<uint8_t>, 3> flags;  // type 4: [0], [1], [2]
  bool operator==(const LabelItem&) const = default;
};

struct Label {
  uint8_t version = 1;
  uint8_t classificationLevel = 0;
  TimeBlock timeBlock;
  std::string text1, text2, text3;
  std::vector<std::string> textList;
  PairGroup pairGroup;
  CodedGroup codedGroup;
  Bytes contentDigest = Bytes(32, 0);
  uint8_t levelMask = 0;
  std::vector<TimedEntry> timedEntries;
  std::optional<std::vector<LabelItem>> items;
  bool operator==(const Label&) const = default;
};

// The longest label a protected file carries: 65,535 blocks of 256 bytes.
constexpr size_t kMaxLabelSize = 65535u * 256u;

// DER with minimal lengths. Throws LabelError for values the schema cannot
// carry (a six-digit code that is not 6 bytes, a time of 128 bytes or more,
// an item number above 16777215) and for a label longer than kMaxLabelSize.
Bytes encodeLabel(const Label& label);

// Decodes the label at the start of der; bytes after its outer SEQUENCE are
// not read, and their count is stored in *trailing when given. Every element
// must lie inside the element that holds it. Throws LabelError.
Label decodeLabel(std::span<const uint8_t> der, size_t* trailing = nullptr);

// Offset of the 32 content bytes of the content digest element (the tenth
// element of the label's SEQUENCE), after checking the tags of the elements
// before it; nullopt when the bytes lack that shape or the digest is not
// 32 bytes long.
std::optional<size_t> findContentDigest(std::span<const uint8_t> der);

}  // namespace seclabel::tool

#endif  // SECLABEL_TOOLS_SECLABEL_LABEL_DER_H_
