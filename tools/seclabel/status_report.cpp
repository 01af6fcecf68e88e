// SPDX-License-Identifier: Apache-2.0
#include "status_report.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace seclabel::tool {

namespace {

// Takes an unsigned char so that a high byte is not sign-extended into more than two digits. Byte
// 0x1b becomes the four characters \x1b.
void appendEscaped(std::string& out, unsigned char u) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\x%02x", u);
  out += buffer;
}

// The length of the well-formed UTF-8 sequence at text[at] (RFC 3629: no
// overlong forms, no surrogates, nothing past U+10FFFF), or 0.
size_t utf8Length(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  if (first < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

bool isUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t n = utf8Length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string hexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    out += kDigits[u >> 4];
    out += kDigits[u & 0xF];
  }
  return out;
}

std::string flagsText(const std::array<int32_t, 3>& f) {
  return std::to_string(f[0]) + " " + std::to_string(f[1]) + " " + std::to_string(f[2]);
}

template <typename T>
nlohmann::ordered_json orNull(const std::optional<T>& value) {
  // Tests presence, not value, so a level of 0 is written as 0 and not as null.
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// An RFC 4180 field: quoted when it holds a comma, a quote or a line break.
std::string csvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    // A quote inside the field is doubled: a"b,c becomes "a""b,c".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Columns on a terminal: UTF-8 continuation bytes take none.
size_t displayWidth(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // Counts the bytes that start a character: "é" is 0xC3 0xA9, and only 0xC3 is counted, giving
    // width 1.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

template <typename T>
std::string csvNumber(const std::optional<T>& value) {
  return value ? std::to_string(*value) : std::string();
}

}  // namespace

const char* protectionName(Protection p) {
  switch (p) {
    case Protection::No:
      return "no";
    case Protection::Yes:
      return "yes";
    case Protection::Unfinished:
      return "unfinished";
    case Protection::Unknown:
      // Unknown has no name. jsonLine and table test for it first and write null or "?", while
      // csvRow uses the empty text as its field.
      break;
  }
  return "";
}

std::string pathText(std::string_view path) {
  std::string out;
  for (size_t i = 0; i < path.size();) {
    const auto u = static_cast<unsigned char>(path[i]);
    const size_t n = utf8Length(path, i);
    if (n == 0 || u < 0x20 || u == 0x7F) {
      appendEscaped(out, u);
      ++i;
    } else {
      out.append(path.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string quotedText(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Escaping the backslash keeps two cases apart: a line feed shows as \x0a, but those four
    // characters typed in the text show as \\x0a.
    if (u == '"' || u == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      appendEscaped(out, u);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string jsonLine(const FileFacts& f) {
  nlohmann::ordered_json j;
  j["path"] = f.path;
  if (!isUtf8(f.path)) j["path_bytes"] = hexOf(f.path);
  j["protected"] = f.protection == Protection::Unknown
                       ? nlohmann::ordered_json(nullptr)
                       : nlohmann::ordered_json(protectionName(f.protection));
  j["level"] = orNull(f.level);
  j["levelNumber"] = orNull(f.levelNumber);
  j["controlFlags"] =
      f.controlFlags ? nlohmann::ordered_json(*f.controlFlags) : nlohmann::ordered_json(nullptr);
  j["labelText"] = orNull(f.labelText);
  j["plainSize"] = orNull(f.plainSize);
  j["fingerprint"] = orNull(f.fingerprint);
  j["version"] = kJsonVersion;
  if (f.contentOffset) j["contentOffset"] = *f.contentOffset;
  if (f.padCount) j["padCount"] = *f.padCount;
  if (!f.error.empty()) j["error"] = f.error;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string csvHeader() {
  return "path,protected,level,levelNumber,controlFlags,labelText,plainSize,fingerprint,error\r\n";
}

std::string csvRow(const FileFacts& f) {
  // The order must match csvHeader. Flags are joined by spaces, so they need no quoting.
  const std::string fields[] = {
      csvField(f.path),
      protectionName(f.protection),
      csvNumber(f.level),
      csvNumber(f.levelNumber),
      f.controlFlags ? flagsText(*f.controlFlags) : std::string(),
      f.labelText ? csvField(*f.labelText) : std::string(),
      csvNumber(f.plainSize),
      f.fingerprint ? *f.fingerprint : std::string(),
      csvField(f.error),
  };
  std::string line;
  for (const std::string& field : fields) line += (line.empty() ? "" : ",") + field;
  return line + "\r\n";
}

std::string table(const std::vector<FileFacts>& rows) {
  constexpr size_t kColumns = 8;
  // Numbers are aligned on the right, texts on the left; the path comes last
  // and is not padded.
  constexpr bool kRight[kColumns] = {false, true, true, false, true, false, false, false};
  std::vector<std::array<std::string, kColumns>> cells;
  // The header is an ordinary row, so its titles count towards the widths. Titles, row cells and
  // kRight must keep the same column order.
  cells.push_back({"PROTECTED", "LEVEL", "NUMBER", "FLAGS", "SIZE", "FINGERPRINT", "TEXT", "PATH"});
  for (const FileFacts& f : rows) {
    // A fact the file lacks is "-", one that could not be learnt "?".
    const std::string none = f.error.empty() ? "-" : "?";
    auto number = [&](const auto& value) { return value ? std::to_string(*value) : none; };
    cells.push_back({f.protection == Protection::Unknown ? "?" : protectionName(f.protection),
                     number(f.level), number(f.levelNumber),
                     f.controlFlags ? flagsText(*f.controlFlags) : none, number(f.plainSize),
                     f.fingerprint.value_or(none), f.labelText ? quotedText(*f.labelText) : none,
                     pathText(f.path)});
  }
  // Widths need a full pass over the rows before anything is written.
  size_t width[kColumns] = {};
  for (const auto& line : cells) {
    for (size_t c = 0; c < kColumns; ++c) width[c] = std::max(width[c], displayWidth(line[c]));
  }
  std::string out;
  for (const auto& line : cells) {
    for (size_t c = 0; c < kColumns; ++c) {
      const std::string& cell = line[c];
      if (c + 1 == kColumns) {
        out += cell;
        break;
      }
      // Width is the maximum of this same measure, so the subtraction cannot wrap. In a column 9
      // wide, "yes" gets 6 spaces.
      const std::string pad(width[c] - displayWidth(cell), ' ');
      out += kRight[c] ? pad + cell : cell + pad;
      out += "  ";
    }
    out += "\n";
  }
  return out;
}

}  // namespace seclabel::tool
