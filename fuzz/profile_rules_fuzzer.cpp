// SPDX-License-Identifier: Apache-2.0
// The profile text rules on any text: a lookup stays within the text, and a
// write of an accepted key reads back as written while every other key reads
// as before. Input: section, key, value, a second section and key to probe,
// each ended by a zero byte, then the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/profile_rules.h"

namespace {

using namespace seclabel::platform::profile_rules;

// The next field up to a zero byte (or the rest of the input).
std::string_view field(std::string_view& input) {
  const size_t zero = input.find('\0');
  const std::string_view part = input.substr(0, zero);
  input.remove_prefix(zero == std::string_view::npos ? input.size() : zero + 1);
  return part;
}

void check(bool condition) {
  if (!condition) std::abort();
}

bool within(std::string_view part, std::string_view text) {
  return part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size();
}

// A value that reads back unchanged: no blanks around it, no enclosing quotes.
bool readsBackAsIs(std::string_view value) {
  if (trim(value) != value) return false;
  return !(value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
           value.back() == value.front());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view section = field(input);
  const std::string_view key = field(input);
  const std::string_view value = field(input);
  const std::string_view probeSection = field(input);
  const std::string_view probeKey = field(input);
  const std::string_view text = input;

  const std::optional<std::string_view> before = findValue(text, section, key);
  if (before) check(within(*before, text));
  const std::optional<std::string_view> probeBefore = findValue(text, probeSection, probeKey);

  if (!validNames(section, key, value) || trim(section) != section || trim(key) != key) return 0;
  std::string out;
  setEntry(text, section, key, value, out);
  const std::optional<std::string_view> after = findValue(out, section, key);
  check(after.has_value());
  if (readsBackAsIs(value)) check(*after == value);
  if (!(sameName(probeSection, section) && sameName(probeKey, key))) {
    const std::optional<std::string_view> probeAfter = findValue(out, probeSection, probeKey);
    check(probeAfter.has_value() == probeBefore.has_value());
    if (probeAfter) check(*probeAfter == *probeBefore);
  }
  return 0;
}
