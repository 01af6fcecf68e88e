// SPDX-License-Identifier: Apache-2.0
// The three forms status writes its facts in: JSON lines, CSV and the table.
#include "status_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace seclabel::tool {
namespace {

// Renders hand-built FileFacts as JSON, CSV and a table, then reads the output back to see that no
// fact is lost, moved or invented. protectedFile supplies a complete record that the tests copy
// and alter, while records built from scratch leave their optional facts unset. JSON goes through
// a real parser, CSV through the small parseCsv below, and the table is cut into lines and
// measured by column. The last test covers the escaping that keeps a text or a path on one line.
FileFacts protectedFile() {
  FileFacts f;
  f.path = "reports/q1.sl";
  f.protection = Protection::Yes;
  f.level = 3;
  f.levelNumber = 6;
  f.controlFlags = std::array<int32_t, 3>{1, 0, 1};
  f.labelText = "A";
  f.plainSize = 1000;
  f.fingerprint = "fde103a254146375c2b055c15535a606";
  return f;
}

// Splits CSV text (RFC 4180, CRLF line ends) into rows of fields.
std::vector<std::vector<std::string>> parseCsv(const std::string& text) {
  // Starts with one open row, so rows.back() is valid from the first character on.
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false, wasQuoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Tested before the separators, so a comma or CRLF inside quotes stays part of the field: "x,
    // y" is one field and "cr\rlf\r\n" keeps its line breaks.
    if (quoted) {
      // A doubled quote inside a quoted field stands for one quote: the six characters "a""b"
      // without the last would stay open, while the full "a""b" reads as a"b. The extra ++i steps
      // over the second of the pair.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"' && field.empty() && !wasQuoted) {
      quoted = wasQuoted = true;
    } else if (c == ',') {
      rows.back().push_back(field);
      field.clear();
      // Per-field state is reset at each separator, so the next field may be quoted again.
      wasQuoted = false;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      rows.back().push_back(field);
      field.clear();
      wasQuoted = false;
      // Every CRLF opens a new row, so text that ends in CRLF leaves an empty one at the end,
      // which is dropped after the loop. A last field with no CRLF behind it is never stored, so a
      // row missing its line end shows up as too short.
      rows.emplace_back();
      ++i;
    } else {
      field += c;
    }
  }
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // getline yields no extra empty line after a final line feed, so the result's size is the number
  // of lines written.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(StatusReport, JsonLineHoldsEveryFactAndNullForTheAbsent) {
  FileFacts plain;
  plain.path = "notes.txt";
  plain.protection = Protection::No;
  FileFacts unreadable;
  unreadable.path = "gone";
  unreadable.error = "cannot read gone: No such file or directory";
  FileFacts forInfo = protectedFile();
  forInfo.contentOffset = 520;
  forInfo.padCount = 24;
  FileFacts unfinished;
  unfinished.path = "part.sl";
  unfinished.protection = Protection::Unfinished;

  struct {
    const char* name;
    FileFacts facts;
    const char* protection;  // nullptr: null
  } const cases[] = {
      {"protected", protectedFile(), "yes"},    {"plain", plain, "no"},
      {"unfinished", unfinished, "unfinished"}, {"unreadable", unreadable, nullptr},
      {"with the key facts", forInfo, "yes"},
  };
  // The members expected for every file, in this order, whether or not their values are known.
  const std::vector<std::string> always = {"path",         "protected", "level",     "levelNumber",
                                           "controlFlags", "labelText", "plainSize", "fingerprint"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = jsonLine(c.facts);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    // The first line feed must also be the last byte. One inside a path or text would have to be
    // escaped, or readers that take one object per line would break.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one object, one line";
    // ordered_json keeps members in the order they were written; the plain json type would sort
    // them and hide a changed order.
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(line);
    std::vector<std::string> keys;
    for (const auto& item : j.items()) keys.push_back(item.key());
    // Guards the begin() + 8 below, which would run past the end of a shorter list.
    ASSERT_GE(keys.size(), always.size());
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 8), always);

    const FileFacts& f = c.facts;
    EXPECT_EQ(j["path"], f.path);
    if (c.protection == nullptr) {
      EXPECT_TRUE(j["protected"].is_null());
    } else {
      EXPECT_EQ(j["protected"], c.protection);
    }
    // Takes an optional fact: a set one must appear with its value, an unset one as null.
    // controlFlags is compared separately because its array is first turned into a JSON array.
    auto same = [&](const char* key, const auto& value) {
      if (value) {
        EXPECT_EQ(j[key], *value) << key;
      } else {
        EXPECT_TRUE(j[key].is_null()) << key;
      }
    };
    same("level", f.level);
    same("levelNumber", f.levelNumber);
    same("labelText", f.labelText);
    same("plainSize", f.plainSize);
    same("fingerprint", f.fingerprint);
    if (f.controlFlags) {
      EXPECT_EQ(j["controlFlags"], nlohmann::ordered_json(*f.controlFlags));
    } else {
      EXPECT_TRUE(j["controlFlags"].is_null());
    }
    // Unlike the eight members above, these two are left out altogether when unset, not written as
    // null. The -1 below is only the default for a missing key.
    EXPECT_EQ(j.contains("contentOffset"), f.contentOffset.has_value());
    EXPECT_EQ(j.contains("padCount"), f.padCount.has_value());
    EXPECT_EQ(j.value("contentOffset", -1), f.contentOffset ? int64_t{*f.contentOffset} : -1);
    EXPECT_EQ(j.value("padCount", -1), f.padCount ? int64_t{*f.padCount} : -1);
    EXPECT_EQ(j.contains("error"), !f.error.empty());
    EXPECT_EQ(j.value("error", ""), f.error);
  }
}

TEST(StatusReport, JsonLineReplacesBytesThatAreNotUtf8) {
  FileFacts f = protectedFile();
  f.labelText = std::string("ok \xff end");
  f.path = std::string("caf\xc3\xa9.sl");  // valid UTF-8 stays as it is
  const nlohmann::json j = nlohmann::json::parse(jsonLine(f));
  // 0xff never occurs in UTF-8, so it becomes U+FFFD, encoded as ef bf bd. The library's dump
  // throws on such bytes by default, which would lose the whole line for one bad label text.
  EXPECT_EQ(j["labelText"], "ok \xef\xbf\xbd end");
  EXPECT_EQ(j["path"], f.path);
}

// A path that is not UTF-8 is given losslessly: its bytes in hex beside the
// text, and escaped where it is written for people.
TEST(StatusReport, PathsThatAreNotUtf8AreGivenLosslessly) {
  struct {
    std::string path;
    const char* hex;    // nullptr: no path_bytes
    const char* shown;  // pathText
  } const cases[] = {
      {"caf\xc3\xa9.sl", nullptr, "caf\xc3\xa9.sl"},
      {"bad\xff.sl", "626164ff2e736c", "bad\\xff.sl"},
      {"latin1 caf\xe9", "6c6174696e3120636166e9", "latin1 caf\\xe9"},
      {"overlong\xc0\xaf", "6f7665726c6f6e67c0af", "overlong\\xc0\\xaf"},
      {"surrogate\xed\xa0\x80", "737572726f67617465eda080", "surrogate\\xed\\xa0\\x80"},
      {"cut\xe2\x82", "637574e282", "cut\\xe2\\x82"},
      {"tab\there", nullptr, "tab\\x09here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(pathText(c.path));
    FileFacts f = protectedFile();
    f.path = c.path;
    const nlohmann::json j = nlohmann::json::parse(jsonLine(f));
    EXPECT_EQ(j["version"], kJsonVersion);
    if (c.hex == nullptr) {
      EXPECT_FALSE(j.contains("path_bytes")) << j;
      EXPECT_EQ(j["path"], c.path);
    } else {
      EXPECT_EQ(j["path_bytes"], c.hex);
    }
    EXPECT_EQ(pathText(c.path), c.shown);
  }
}

TEST(StatusReport, CsvFieldsReadBackAsTheyWere) {
  struct {
    const char* name;
    std::string path, text, error;
  } const cases[] = {
      {"plain words", "a.sl", "A", ""},
      {"comma", "a,b.sl", "x, y", ""},
      {"quotes", "say \"hi\".sl", "\"", ""},
      {"line breaks", "two\nlines.sl", "cr\rlf\r\n", "failed\non two lines"},
      {"empty text", "e.sl", "", "ReadFileLabel failed on e.sl: 0x80000101 (ERR_BAD_LABEL)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileFacts f = protectedFile();
    f.path = c.path;
    f.labelText = c.text;
    f.error = c.error;
    // Header and row are parsed together, so the checks find fields by column name and do not
    // depend on the column order.
    const auto rows = parseCsv(csvHeader() + csvRow(f));
    // A line break left unquoted, or a missing CRLF, would change this count or the field count
    // checked next.
    ASSERT_EQ(rows.size(), 2u);
    const std::vector<std::string> header = rows[0];
    ASSERT_EQ(rows[1].size(), header.size());
    auto field = [&](const std::string& name) {
      for (size_t i = 0; i < header.size(); ++i) {
        if (header[i] == name) return rows[1][i];
      }
      // ADD_FAILURE does not stop the test, so the empty string is returned to let the other
      // columns still be checked.
      ADD_FAILURE() << "no column " << name;
      return std::string();
    };
    EXPECT_EQ(field("path"), c.path);
    EXPECT_EQ(field("labelText"), c.text);
    EXPECT_EQ(field("error"), c.error);
    EXPECT_EQ(field("protected"), "yes");
    EXPECT_EQ(field("level"), std::to_string(*f.level));
    EXPECT_EQ(field("levelNumber"), std::to_string(*f.levelNumber));
    EXPECT_EQ(field("controlFlags"), "1 0 1");
    EXPECT_EQ(field("plainSize"), std::to_string(*f.plainSize));
    EXPECT_EQ(field("fingerprint"), *f.fingerprint);
  }
  FileFacts plain;
  plain.path = "p";
  plain.protection = Protection::No;
  const auto rows = parseCsv(csvRow(plain));
  ASSERT_EQ(rows.size(), 1u);
  // Nine columns: the path, the protection, and seven empty fields for six unset facts and no
  // error. An empty label text reads back the same way, so CSV as parsed here does not tell it
  // from an absent one.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"p", "no", "", "", "", "", "", "", ""}));
}

TEST(StatusReport, TableAlignsItsColumnsAndMarksWhatIsMissing) {
  FileFacts plain;
  plain.path = "plain.txt";
  plain.protection = Protection::No;
  FileFacts damaged = protectedFile();
  damaged.path = "damaged.sl";
  damaged.levelNumber.reset();
  damaged.labelText.reset();
  damaged.error = "GetLevelNumber failed";
  // Stretches several columns at once: a three-digit level, a size beyond 32 bits, and a label
  // text with quotes and a two-byte character. Its path has a line feed that must not split the
  // row.
  FileFacts wide = protectedFile();
  wide.path = "line\nbreak.sl";
  wide.level = 255;
  wide.plainSize = 1234567890123;
  wide.labelText = "na\xc3\xafve \"quoted\"";
  FileFacts unreadable;
  unreadable.path = "gone";
  unreadable.error = "cannot read gone";

  const std::vector<FileFacts> rows = {protectedFile(), plain, damaged, wide, unreadable};
  const std::vector<std::string> out = lines(table(rows));
  ASSERT_EQ(out.size(), rows.size() + 1) << "a header and one line per file";
  // Every line's path starts in the column where the header's PATH does,
  // counting UTF-8 characters.
  auto columns = [](const std::string& s, size_t bytes) {
    size_t n = 0;
    // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx). In "na\xc3\xafve", c3
    // counts and af does not, so six bytes make five characters; counting bytes would make that
    // row look misaligned.
    for (size_t i = 0; i < bytes; ++i) n += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
    return n;
  };
  const size_t pathColumn = columns(out[0], out[0].find("PATH"));
  const std::vector<std::string> paths = {"reports/q1.sl", "plain.txt", "damaged.sl",
                                          "line\\x0abreak.sl", "gone"};
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& line = out[i + 1];
    SCOPED_TRACE(line);
    // The sizes are unsigned, so a line shorter than its path would wrap round in the subtraction
    // below.
    ASSERT_GE(line.size(), paths[i].size());
    // The path is the last column and nothing pads it, so it can be cut from the line's end.
    EXPECT_EQ(line.substr(line.size() - paths[i].size()), paths[i]);
    EXPECT_EQ(columns(line, line.size() - paths[i].size()), pathColumn);
  }
  EXPECT_EQ(out[1].rfind("yes ", 0), 0u);
  EXPECT_TRUE(out[1].find("1 0 1") != std::string::npos);
  EXPECT_TRUE(out[1].find("\"A\"") != std::string::npos);
  EXPECT_EQ(out[2].rfind("no ", 0), 0u);
  // The table tells two kinds of absence apart: "-" where the file has no such fact, "?" where it
  // could not be learnt. The unreadable file in the last row therefore may show no "-" at all.
  EXPECT_EQ(out[2].find('?'), std::string::npos) << "a plain file lacks its facts: -";
  EXPECT_NE(out[3].find(" ? "), std::string::npos) << "damaged: not learnt, ?";
  EXPECT_NE(out[4].find("\"na\xc3\xafve \\\"quoted\\\"\""), std::string::npos);
  EXPECT_EQ(out[5].rfind("? ", 0), 0u);
  EXPECT_EQ(out[5].find('-'), std::string::npos);
}

TEST(StatusReport, TextsAreEscapedOntoOneLine) {
  struct {
    std::string text, quoted, path;
  } const cases[] = {
      {"plain", "\"plain\"", "plain"},
      {"tab\there", "\"tab\\x09here\"", "tab\\x09here"},
      {"q\"b\\", "\"q\\\"b\\\\\"", "q\"b\\"},
      {std::string("nul\0x", 5), "\"nul\\x00x\"", "nul\\x00x"},
      {"del\x7f", "\"del\\x7f\"", "del\\x7f"},
      {"\xe4\xb8\xad", "\"\xe4\xb8\xad\"", "\xe4\xb8\xad"},
      {"C:\\dir\\f.sl", "\"C:\\\\dir\\\\f.sl\"", "C:\\dir\\f.sl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(quotedText(c.text), c.quoted);
    EXPECT_EQ(pathText(c.text), c.path);
  }
}

}  // namespace
}  // namespace seclabel::tool
