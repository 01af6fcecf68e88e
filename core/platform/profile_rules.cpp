// SPDX-License-Identifier: Apache-2.0
#include "platform/profile_rules.h"

#include <cstddef>
#include <vector>

#include "secret/secret.h"

namespace seclabel::platform::profile_rules {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Independent of the locale; bytes outside A to Z come back as they are.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// One line of the text, by offsets into it.
struct Line {
  // Other covers blank lines, comments, lines without "=" and lines with an empty key.
  enum class Kind { Other, Header, Entry };
  Kind kind = Kind::Other;
  size_t end = 0;          // end of the content, before "\r\n" or "\n"
  size_t next = 0;         // start of the following line
  // Counted from the start of the whole text and placed before an opening quotation mark, so a
  // write replaces the quotes as well.
  size_t valueBegin = 0;   // Entry: first byte after "=" and the blanks after it
  std::string_view name;   // section name (Header) or key name (Entry)
  std::string_view value;  // Entry: trimmed, one pair of enclosing quotes removed
};

// Tests run in order, so ";" and "[" win over a "=" later in the line. For the line "k = 'v'" at
// offset 0, "=" is at 2, valueBegin is 4 and value is v without its quotes.
Line classify(std::string_view text, size_t begin, size_t end, size_t next) {
  Line line;
  line.end = end;
  line.next = next;
  const std::string_view content = text.substr(begin, end - begin);
  size_t first = 0;
  while (first < content.size() && isBlank(content[first])) ++first;
  if (first == content.size() || content[first] == ';') return line;
  if (content[first] == '[') {
    const size_t close = content.find(']', first + 1);
    const size_t stop = close == std::string_view::npos ? content.size() : close;
    line.kind = Line::Kind::Header;
    line.name = trim(content.substr(first + 1, stop - first - 1));
    return line;
  }
  const size_t equals = content.find('=', first);
  if (equals == std::string_view::npos) return line;
  line.name = trim(content.substr(first, equals - first));
  if (line.name.empty()) return line;
  size_t valueBegin = equals + 1;
  while (valueBegin < content.size() && isBlank(content[valueBegin])) ++valueBegin;
  std::string_view value = trimRight(content.substr(valueBegin));
  // The size test keeps a lone quotation mark from counting as both ends of a pair.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  line.kind = Line::Kind::Entry;
  line.valueBegin = begin + valueBegin;
  line.value = value;
  return line;
}

std::vector<Line> parse(std::string_view text) {
  std::vector<Line> lines;
  // The mark is skipped, not cut off, so offsets still fit the full text and a write copies the
  // mark along.
  size_t pos = text.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
  while (pos < text.size()) {
    const size_t newline = text.find('\n', pos);
    const size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
    size_t end = newline == std::string_view::npos ? text.size() : newline;
    // The test against pos keeps the look back inside this line when it is empty.
    if (end > pos && text[end - 1] == '\r') --end;
    lines.push_back(classify(text, pos, end, next));
    pos = next;
  }
  return lines;
}

// Where a key stands in a parsed text.
struct Location {
  // These are indexes into the parsed lines, with -1 for not found.
  long entry = -1;             // the key's entry line
  long firstHeader = -1;       // the section's first header line
  long lastEntryOfFirst = -1;  // the last entry under that first header
};

// Goes through all lines, since the key may stand under a later header of the same name. With
// lines [a], x=1, [b], [A], y=2, looking for y in a gives entry 4, firstHeader 0 and
// lastEntryOfFirst 1.
Location locate(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
  Location at;
  bool inSection = false;
  bool inFirstRun = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (line.kind == Line::Kind::Header) {
      inSection = sameName(line.name, section);
      // A repeated header of the section ends the first run, because firstHeader is already set by
      // then.
      inFirstRun = inSection && at.firstHeader < 0;
      if (inFirstRun) at.firstHeader = static_cast<long>(i);
    } else if (line.kind == Line::Kind::Entry && inSection) {
      if (inFirstRun) at.lastEntryOfFirst = static_cast<long>(i);
      if (at.entry < 0 && sameName(line.name, key)) at.entry = static_cast<long>(i);
    }
  }
  return at;
}

// A text wiped before its memory is released.
using WipedText = common::Secret<std::string>;

}  // namespace

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  return trimRight(s);
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

bool validNames(std::string_view section, std::string_view key, std::string_view value) {
  if (hasLineBreak(section) || section.find(']') != std::string_view::npos) return false;
  // The empty test must stay first, as front() on an empty view is undefined. The key is expected
  // trimmed; otherwise a leading blank would hide "[" or ";".
  if (key.empty() || hasLineBreak(key) || key.find('=') != std::string_view::npos ||
      key.front() == '[' || key.front() == ';') {
    return false;
  }
  return !hasLineBreak(value);
}

bool validEntries(std::string_view section, std::span<const ProfileEntry> entries) {
  if (entries.empty()) return false;
  for (const ProfileEntry& entry : entries) {
    if (entry.key == nullptr || entry.value == nullptr ||
        !validNames(section, trim(entry.key), entry.value)) {
      return false;
    }
  }
  return true;
}

std::optional<std::string_view> findValue(std::string_view text, std::string_view section,
                                          std::string_view key) {
  bool inSection = false;
  for (const Line& line : parse(text)) {
    if (line.kind == Line::Kind::Header) {
      inSection = sameName(line.name, section);
    } else if (line.kind == Line::Kind::Entry && inSection && sameName(line.name, key)) {
      // The view points into text, not into the temporary list of lines, so it outlives this loop.
      return line.value;
    }
  }
  return std::nullopt;
}

// The text must not be a view of out itself, whose buffer may move while it is appended to.
void setEntry(std::string_view text, std::string_view section, std::string_view key,
              std::string_view value, std::string& out) {
  const size_t firstNewline = text.find('\n');
  // The test for a newline at offset 0 avoids reading before the text.
  const std::string_view eol =
      firstNewline != std::string_view::npos && firstNewline > 0 && text[firstNewline - 1] == '\r'
          ? "\r\n"
          : "\n";
  const std::vector<Line> lines = parse(text);
  const Location at = locate(lines, section, key);

  out.reserve(out.size() + text.size() + section.size() + key.size() + value.size() + 8);
  if (at.entry >= 0) {
    const Line& line = lines[static_cast<size_t>(at.entry)];
    out.append(text.substr(0, line.valueBegin));
    out.append(value);
    // Resuming at the end of the content drops the old value with its trailing blanks but keeps
    // the line's own break.
    out.append(text.substr(line.end));
  } else if (at.firstHeader >= 0) {
    // Comments and blank lines after the last entry thus stay below the new key.
    const long anchor = at.lastEntryOfFirst >= 0 ? at.lastEntryOfFirst : at.firstHeader;
    const size_t insertAt = lines[static_cast<size_t>(anchor)].next;
    out.append(text.substr(0, insertAt));
    // Without this break the new key would join an unfinished last line: "[a]", newline, "x=1"
    // would become "x=1y=2".
    if (insertAt == text.size() && !text.empty() && text.back() != '\n') out.append(eol);
    out.append(key).append("=").append(value).append(eol);
    out.append(text.substr(insertAt));
  } else {
    out.append(text);
    if (!text.empty() && text.back() != '\n') out.append(eol);
    out.append("[").append(section).append("]").append(eol);
    out.append(key).append("=").append(value).append(eol);
  }
}

bool setEntries(std::string_view text, std::string_view section,
                std::span<const ProfileEntry> entries, std::string& out) {
  if (!validEntries(section, entries)) return false;
  WipedText current;
  current.bytes.assign(text);
  // Each round parses the result of the one before, so a missing section is added once and later
  // keys find it.
  for (const ProfileEntry& entry : entries) {
    WipedText updated;
    setEntry(current.bytes, section, trim(entry.key), entry.value, updated.bytes);
    // After the swap, updated holds the previous text and wipes it at the end of the round.
    current.bytes.swap(updated.bytes);
  }
  // Nothing touches out before this point, so an exception above leaves it as it was. Its former
  // content moves into current and is wiped there.
  out.swap(current.bytes);
  return true;
}

}  // namespace seclabel::platform::profile_rules
