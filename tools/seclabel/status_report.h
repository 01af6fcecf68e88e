// SPDX-License-Identifier: Apache-2.0
// What status and info --json say about one file, and the three forms it is
// written in: an aligned table for people, JSON (one object per line) and
// CSV (RFC 4180) for programs. Nothing here calls the library.
#ifndef SECLABEL_TOOLS_SECLABEL_STATUS_REPORT_H_
#define SECLABEL_TOOLS_SECLABEL_STATUS_REPORT_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace seclabel::tool {

enum class Protection {
  Unknown,     // the file could not be read
  No,          // not a protected file
  Yes,         // a protected file with a header
  Unfinished,  // protecting it never completed: encoded blocks behind a zero header
};

// "yes", "no", "unfinished"; empty for Unknown.
const char* protectionName(Protection p);

// The facts about one file. A fact the file does not have (a plain file's
// level, a label that does not decode to a level number) is absent.
struct FileFacts {
  std::string path;  // as named on the command line or found in a folder
  Protection protection = Protection::Unknown;
  std::optional<int32_t> level;        // GetFileClassificationLevel
  std::optional<int32_t> levelNumber;  // GetLevelNumber
  std::optional<std::array<int32_t, 3>> controlFlags;
  std::optional<std::string> labelText;  // the label's bytes, unchanged
  std::optional<int64_t> plainSize;
  std::optional<std::string> fingerprint;
  // Only info gathers these two.
  std::optional<uint32_t> contentOffset;
  std::optional<uint32_t> padCount;
  // Why a fact could not be learnt (the first failure, naming the path);
  // empty when every query answered.
  std::string error;
  // The failure was the file's damage (a label that does not decode, a file
  // cut short), not an unreadable file; never written out.
  bool damaged = false;
};

// The form of jsonLine's objects, as its version member gives it: members are
// only ever added.
inline constexpr int kJsonVersion = 1;

// One JSON object and a line break. Members, in this order: path (and
// path_bytes, its bytes in lower-case hex, when it is not UTF-8),
// protected (a name, or null), level, levelNumber, controlFlags (an array of
// three), labelText, plainSize, fingerprint (null where absent), version,
// then contentOffset and padCount when gathered, and error when there is
// one. Bytes that are not UTF-8 become U+FFFD.
std::string jsonLine(const FileFacts& facts);

// The header line of csvRow's columns, and one row; both end in CRLF.
// Columns: path, protected, level, levelNumber, controlFlags ("1 0 1"),
// labelText, plainSize, fingerprint, error; absent facts are empty fields.
std::string csvHeader();
std::string csvRow(const FileFacts& facts);

// A table with a header line and one line per file, columns padded to the
// widest entry. "-" marks a fact a file does not have, "?" one that could not
// be learnt. The label text is quoted (quotedText); control bytes in a path
// are written as \xNN, so that every file takes one line.
std::string table(const std::vector<FileFacts>& rows);

// text in double quotes, with control bytes (and DEL) as \xNN and quotes and
// backslashes escaped, so that it shows on one line as it is.
std::string quotedText(std::string_view text);

// A path on one line: control bytes, and bytes that are not part of UTF-8,
// as \xNN; every other byte (a Windows path's backslashes too) as it is.
std::string pathText(std::string_view path);

}  // namespace seclabel::tool

#endif  // SECLABEL_TOOLS_SECLABEL_STATUS_REPORT_H_
