// SPDX-License-Identifier: Apache-2.0
// The text rules of profile files, on text alone: how a value is found and how
// a write of one key or several changes the text. No file is involved, so the
// rules are checked on every platform, not only where they back the calls.
#include "platform/profile_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace seclabel::platform::profile_rules {
namespace {

TEST(ProfileRules, FindValueReadsSectionsEntriesAndComments) {
  struct Row {
    std::string text;
    const char* section;
    const char* key;
    // Keeps a missing value apart from an empty one: "k=" expects "", while a missing key expects
    // nothing.
    std::optional<std::string> expected;  // nothing: no such value
    const char* reason;
  };
  // In the row with three headers, the search skips k=2 because it belongs to [T] and goes on to
  // k=3 under "[s]". The bytes C3 89 and C3 A9 are an upper and a lower case letter in UTF-8; only
  // ASCII letters are folded, so these two do not match.
  const Row rows[] = {
      {"[S]\nk=v\n", "S", "k", "v", "an entry of its section"},
      {"[S]\r\nk=v\r\n", "S", "k", "v", "\"\\r\\n\" ends the line, not the value"},
      {"\xEF\xBB\xBF[S]\nk=v\n", "S", "k", "v", "a byte order mark is no part of the header"},
      {"[s]\nK=v\n", "S", "k", "v", "ASCII letters compare without case"},
      {"[\xC3\x89]\nk=v\n", "\xC3\xA9", "k", std::nullopt, "other bytes compare exactly"},
      {"[S]\n;k=v\n", "S", "k", std::nullopt, "a comment"},
      {"[S]\n  ;k=v\n", "S", "k", std::nullopt, "a comment after blanks"},
      {"[S]\n \tk \t= \tv \t\n", "S", "k", "v", "blanks around key and value"},
      {"[S]\nk=\"v w\"\n", "S", "k", "v w", "one pair of double quotation marks"},
      {"[S]\nk='v'\n", "S", "k", "v", "one pair of single quotation marks"},
      {"[S]\nk=\"v'\n", "S", "k", "\"v'", "marks that do not match stay"},
      {"[S]\nk=\"\"v\"\"\n", "S", "k", "\"v\"", "only one pair is removed"},
      {"[S]\nk=a=b\n", "S", "k", "a=b", "the value runs from the first \"=\""},
      {"[S]\nk=\n", "S", "k", "", "an empty value is a value"},
      {"[S]\nk=v", "S", "k", "v", "the last line without a line break"},
      {"k=v\n[S]\n", "S", "k", std::nullopt, "lines before any header belong to no section"},
      {"[S]\nk\n", "S", "k", std::nullopt, "a line without \"=\" is no entry"},
      {"[S]\n=v\nk=w\n", "S", "k", "w", "a line with an empty key is no entry"},
      {"[ S ] anything\nk=v\n", "S", "k", "v", "the name is trimmed; text after \"]\" is ignored"},
      {"[S\nk=v\n", "S", "k", "v", "a header without \"]\" runs to the end of its line"},
      {"[S]\nk=1\nk=2\n", "S", "k", "1", "the first entry of a key is its value"},
      {"[S]\nj=0\n[T]\nk=2\n[s]\nk=3\n", "S", "k", "3", "several headers are one section"},
      {"[S]\nk=1\n[T]\nk=2\n", "T", "k", "2", "each section has its own keys"},
      {"[S]\nk=1\n", "T", "k", std::nullopt, "a missing section"},
      {"", "S", "k", std::nullopt, "an empty text"},
  };
  for (const Row& row : rows) {
    // The view owns no characters, so the text it was found in has to outlive it; `rows` does.
    const std::optional<std::string_view> found = findValue(row.text, row.section, row.key);
    // An ASSERT, because the comparison below dereferences both sides and may only run when both
    // hold a value.
    ASSERT_EQ(found.has_value(), row.expected.has_value()) << row.reason;
    if (found) {
      EXPECT_EQ(std::string(*found), *row.expected) << row.reason;
    }
  }
}

TEST(ProfileRules, SetEntryChangesOneLineAndKeepsEveryOther) {
  struct Row {
    std::string text;
    const char* section;
    const char* key;
    const char* value;
    std::string expected;
    const char* reason;
  };
  // For "k = 1 " and the value "2", the part "k = " is copied, "2" is put after it and the old
  // trailing blank is dropped. Added lines take the file's own line ends, and an empty text gets
  // "\n". A key that already exists under a later header of the section is changed there; only a
  // key found under none of them is added under the first header.
  const Row rows[] = {
      {"", "S", "k", "v", "[S]\nk=v\n", "an empty text gets the section and the key"},
      {"[S]\r\nk=1\r\n", "S", "k", "2", "[S]\r\nk=2\r\n", "a value replaced, \"\\r\\n\" kept"},
      {"[S]\nk = 1 \n", "S", "k", "2", "[S]\nk = 2\n",
       "the line is kept up to the blanks after \"=\", the blanks after the value go"},
      {"[S]\nK=1\n", "s", "k", "2", "[S]\nK=2\n", "names match without case; the file's stay"},
      {"[S]\nk=1\nk=2\n", "S", "k", "3", "[S]\nk=3\nk=2\n", "only the first entry changes"},
      {"[S]\nj=1\n\n;c\n[T]\n", "S", "k", "v", "[S]\nj=1\nk=v\n\n;c\n[T]\n",
       "a new key goes after the section's last entry"},
      {"[S]\n;c\n[T]\n", "S", "k", "v", "[S]\nk=v\n;c\n[T]\n",
       "right after the header of a section without entries"},
      {"[S]\nj=1", "S", "k", "v", "[S]\nj=1\nk=v\n", "a line break is added before the new line"},
      {"[S]\nj=1\n[T]\n[s]\nm=1\n", "S", "k", "v", "[S]\nj=1\nk=v\n[T]\n[s]\nm=1\n",
       "a new key goes under the section's first header"},
      {"[S]\nj=1\n[T]\n[S]\nk=1\n", "S", "k", "2", "[S]\nj=1\n[T]\n[S]\nk=2\n",
       "an existing key is changed under whichever header holds it"},
      {"[T]\r\nx=1\r\n", "S", "k", "v", "[T]\r\nx=1\r\n[S]\r\nk=v\r\n",
       "a new section at the end, with the line ends of the first line"},
      {"[T]\nx=1", "S", "k", "v", "[T]\nx=1\n[S]\nk=v\n", "a new section after a last line"},
      {";only\r\n", "S", "k", "v", ";only\r\n[S]\r\nk=v\r\n", "comments stay before it"},
      {"\xEF\xBB\xBF[S]\nk=1\n", "S", "k", "2", "\xEF\xBB\xBF[S]\nk=2\n",
       "the byte order mark stays"},
  };
  for (const Row& row : rows) {
    std::string out;
    setEntry(row.text, row.section, row.key, row.value, out);
    EXPECT_EQ(out, row.expected) << row.reason;
    // The reader has to find what the writer stored. In the row that writes "s" and "k", that
    // means finding it under the file's own "[S]" and "K".
    const std::optional<std::string_view> back = findValue(out, row.section, row.key);
    ASSERT_TRUE(back.has_value()) << row.reason;
    EXPECT_EQ(std::string(*back), row.value) << row.reason << ": read back";
  }
}

TEST(ProfileRules, SetEntriesAppliesEveryEntryInTurn) {
  struct Row {
    std::string text;
    std::vector<ProfileEntry> entries;
    std::string expected;
    const char* reason;
  };
  // Each entry works on the result of the one before it. In the second row k goes from 1 to 2 and
  // then to 4, on the same line. In the last row the first entry creates [S] and the second finds
  // it there, so there is only one header.
  const Row rows[] = {
      {"[S]\nk=1\n", {{"k", "2"}, {"j", "3"}}, "[S]\nk=2\nj=3\n", "one changed, one added"},
      {"[S]\nk=1\n", {{"k", "2"}, {"k", "4"}}, "[S]\nk=4\n", "a key given twice: its last value"},
      {"", {{" k ", "1"}, {"j", "2"}}, "[S]\nk=1\nj=2\n", "keys are trimmed; one new section"},
  };
  for (const Row& row : rows) {
    // Starts with other text to show that the result replaces what was in `out` instead of being
    // appended to it.
    std::string out = "before";
    ASSERT_TRUE(setEntries(row.text, "S", row.entries, out)) << row.reason;
    EXPECT_EQ(out, row.expected) << row.reason;
  }
}

TEST(ProfileRules, RefusedEntriesLeaveTheResultUntouched) {
  struct Row {
    const char* section;
    std::vector<ProfileEntry> entries;
    const char* reason;
  };
  // Two of these rows put a good entry before the bad one, so the whole list has to be checked
  // before anything is stored. The key " [k" shows that the first character is judged after
  // trimming.
  const Row rows[] = {
      {"S", {}, "no entries"},
      {"S", {{"k", "1"}, {nullptr, "2"}}, "a null key"},
      {"S", {{"k", nullptr}}, "a null value"},
      {"S", {{"k", "1"}, {"a=b", "2"}}, "\"=\" in a key"},
      {"S", {{"   ", "1"}}, "a blank key"},
      {"S", {{" [k", "1"}}, "a key starting with \"[\""},
      {"S", {{";k", "1"}}, "a key starting with \";\""},
      {"S", {{"k", "1\n2"}}, "a line break in a value"},
      {"S", {{"k\rj", "1"}}, "a line break in a key"},
      {"S]", {{"k", "1"}}, "\"]\" in the section"},
      {"S\nT", {{"k", "1"}}, "a line break in the section"},
  };
  for (const Row& row : rows) {
    // The check alone and the write have to agree on every row.
    EXPECT_FALSE(validEntries(row.section, row.entries)) << row.reason;
    std::string out = "untouched";
    // The text already holds k=0, so the refusals do not come from a missing section or key.
    EXPECT_FALSE(setEntries("[S]\nk=0\n", row.section, row.entries, out)) << row.reason;
    EXPECT_EQ(out, "untouched") << row.reason;
  }
  // Without this a validEntries that refused everything would pass the loop above.
  const std::vector<ProfileEntry> good{{"k", "1"}};
  EXPECT_TRUE(validEntries("S", good)) << "the same call with a valid entry";
}

}  // namespace
}  // namespace seclabel::platform::profile_rules
