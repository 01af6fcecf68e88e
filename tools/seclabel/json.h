// SPDX-License-Identifier: Apache-2.0
// JSON for the label builder, through nlohmann-json: a strict reader and a
// pretty writer.
#ifndef SECLABEL_TOOLS_SECLABEL_JSON_H_
#define SECLABEL_TOOLS_SECLABEL_JSON_H_

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace seclabel::tool::json {

// A value read from a text: object members are kept by name.
using Value = nlohmann::json;
// A value to write: object members are written in the order they were set.
using OrderedValue = nlohmann::ordered_json;

// Malformed JSON text; the message names the line and column
// ("JSON line 3, column 7: ...").
class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses one JSON text (RFC 8259) with nothing but white space after it. A
// UTF-8 byte order mark at the start is skipped. Refused: bytes that are not
// UTF-8, a member name that appears twice in one object (found in time
// linear in the text), nesting deeper than 64 levels. Throws ParseError.
Value parse(std::string_view text);

// Two-space indented text ending in a newline. Every string must be UTF-8.
std::string write(const OrderedValue& value);

// The kind of a value for messages: "null", "a boolean", "a number", ...
const char* kindName(const Value& value);

}  // namespace seclabel::tool::json

#endif  // SECLABEL_TOOLS_SECLABEL_JSON_H_
