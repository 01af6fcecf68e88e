// SPDX-License-Identifier: Apache-2.0
#include "json.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace seclabel::tool::json {
namespace {

TEST(Json, ReadsEveryKindOfValue) {
  const Value v = parse(R"( {"a": [true, false, null, -12, 3.5, "x"], "b": {}} )");
  ASSERT_TRUE(v.is_object());
  ASSERT_EQ(v.size(), 2u);
  ASSERT_TRUE(v.contains("a"));
  const Value& a = v["a"];
  ASSERT_EQ(a.size(), 6u);
  EXPECT_TRUE(a[0].get<bool>());
  EXPECT_FALSE(a[1].get<bool>());
  EXPECT_TRUE(a[2].is_null());
  EXPECT_TRUE(a[3].is_number_integer());
  EXPECT_EQ(a[3].get<int64_t>(), -12);
  EXPECT_TRUE(a[4].is_number());
  // 3.5 is a number but not an integer, while -12 above is both; callers that need whole numbers
  // rely on the difference.
  EXPECT_FALSE(a[4].is_number_integer());
  EXPECT_EQ(a[5].get<std::string>(), "x");
  EXPECT_TRUE(v["b"].is_object());
  EXPECT_FALSE(v.contains("c"));
  EXPECT_STREQ(kindName(a[0]), "a boolean");
  EXPECT_STREQ(kindName(a[2]), "null");
  EXPECT_STREQ(kindName(a[4]), "a number");
  EXPECT_STREQ(kindName(a), "an array");
  EXPECT_STREQ(kindName(v), "an object");
}

TEST(Json, DecodesEscapesIntoUtf8Bytes) {
  const Value v = parse(R"("q\"b\\s\/n\nt\tz\u0000e\u00e9p\ud83d\ude00")");
  const char expected[] = "q\"b\\s/n\nt\tz\0e\xC3\xA9p\xF0\x9F\x98\x80";
  EXPECT_EQ(v.get<std::string>(), std::string(expected, sizeof expected - 1));
}

TEST(Json, WriterOutputReadsBackToTheSameStrings) {
  // Holds what a writer must escape, a quote, a backslash and control characters, next to DEL, a
  // zero byte and a two-byte character.
  const char raw[] = "\"\\\n\r\t\x01\x7F\0 \xC3\xA9 end";
  const std::string tricky(raw, sizeof raw - 1);
  OrderedValue o = OrderedValue::object();
  // Set in the order s, n, list, the reverse of the alphabet, so a writer that sorted the names
  // would fail the order checks below.
  o["s"] = tricky;
  o["n"] = -7;
  o["list"] = OrderedValue::array({true, nullptr});
  const std::string text = write(o);
  const Value back = parse(text);
  EXPECT_EQ(back["s"].get<std::string>(), tricky);
  EXPECT_EQ(back["n"].get<int64_t>(), -7);
  ASSERT_EQ(back["list"].size(), 2u);
  EXPECT_TRUE(back["list"][1].is_null());
  EXPECT_EQ(text.back(), '\n');
  // Members in the order they were set, indented by two.
  EXPECT_LT(text.find("\"s\""), text.find("\"n\""));
  EXPECT_LT(text.find("\"n\""), text.find("\"list\""));
  EXPECT_NE(text.find("\n  \"s\": "), std::string::npos) << text;
}

TEST(Json, AByteOrderMarkIsSkipped) {
  // All three bytes of the mark have to be there; the table of errors has a row with only two of
  // them.
  const Value v = parse("\xEF\xBB\xBF{\"a\": 1}");
  EXPECT_EQ(v["a"].get<int>(), 1);
}

// The text is a C string, so a row cannot hold a zero byte.
struct BadJson {
  const char* text;
  const char* message;  // part of the error, with its place
};

// Failures show the JSON text, not the row's bytes.
void PrintTo(const BadJson& row, std::ostream* out) {
  *out << ::testing::PrintToString(std::string(row.text));
}

class JsonErrors : public ::testing::TestWithParam<BadJson> {};

TEST_P(JsonErrors, AreReportedWithTheirPlace) {
  try {
    parse(GetParam().text);
    FAIL() << "accepted: " << GetParam().text;
  } catch (const ParseError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    // rfind() with position 0 can match only at the start, so this asks whether the message begins
    // with these words.
    EXPECT_EQ(std::string(e.what()).rfind("JSON line ", 0), 0u) << e.what();
  }
}

// Columns count from 1. In {"a":1,"a":2} the second name closes at column 10, which is where the
// repeat is reported. In the two-line row the "a" inside "b" belongs to another object and is no
// repeat; the one at column 19 is. Rows are named by number because test names allow only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonErrors,
    ::testing::Values(
        BadJson{"", "column 1: syntax error while parsing value - unexpected end of input"},
        BadJson{"{", "expected string literal"},
        BadJson{"{\"a\":1,}", "column 8: syntax error while parsing object key"},
        BadJson{"[1 2]", "column 4: syntax error while parsing array"},
        BadJson{"\"abc", "missing closing quote"},
        BadJson{"{} {}",
                "column 4: syntax error while parsing value - unexpected '{'; expected end"},
        BadJson{"01", "expected end of input"},
        BadJson{"{\"a\":1,\"a\":2}", "line 1, column 10: the member \"a\" appears twice"},
        BadJson{"{\"x\": {\"a\": 1,\n \"b\": {\"a\": 2}, \"a\": 3}}",
                "line 2, column 19: the member \"a\" appears twice"},
        BadJson{"\"\\x\"", "forbidden character after backslash"},
        BadJson{"tru", "invalid literal"}, BadJson{"\"\\ud800x\"", "surrogate"},
        BadJson{"\"\\u12\"", "4 hex digits"}, BadJson{"\"a\nb\"", "control character"},
        BadJson{"1.", "expected digit after '.'"}, BadJson{"-", "expected digit after '-'"},
        BadJson{"{\"a\" 1}", "expected ':'"}, BadJson{"\n\n  @", "line 3, column 3"},
        // Bytes that are not UTF-8, in a string and outside one.
        BadJson{"\"\xC3\x28\"",
                "column 3: syntax error while parsing value - invalid string: "
                "ill-formed UTF-8 byte"},
        BadJson{"[\"\xED\xA0\x80\"]", "ill-formed UTF-8 byte"},  // a surrogate's form
        BadJson{"\"\xC0\xAF\"", "ill-formed UTF-8 byte"},        // an overlong form
        BadJson{"\xFF", "invalid literal"}, BadJson{"\xEF\xBB{}", "invalid BOM"}),
    [](const ::testing::TestParamInfo<BadJson>& row) { return "row" + std::to_string(row.index); });

TEST(Json, RefusesDeepNestingWithoutExhaustingTheStack) {
  try {
    parse(std::string(100000, '['));
    FAIL() << "accepted";
  } catch (const ParseError& e) {
    // The 65th bracket is refused where it stands, so the other 99935 are never gone into.
    EXPECT_NE(std::string(e.what()).find("column 65: nesting deeper than 64 levels"),
              std::string::npos)
        << e.what();
  }
  // 64 levels are the last that pass; 65 fail even when each bracket is closed.
  EXPECT_NO_THROW(parse(std::string(64, '[') + std::string(64, ']')));
  EXPECT_THROW(parse(std::string(65, '[') + std::string(65, ']')), ParseError);
}

// Every member is checked against the names before it in its object; a
// repeat among many is found wherever it stands.
TEST(Json, ManyMembersAreReadAndARepeatAmongThemIsFound) {
  // Comparing each name with all those before it would take about 3.2 billion comparisons for
  // 80000 members. No time limit is set, so a slow check shows only in how long the test runs.
  constexpr int kMembers = 80000;
  std::string text = "{";
  for (int i = 0; i < kMembers; ++i)
    text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
  std::string unique = text;
  // The closing brace takes the place of the last comma. text keeps its comma, so that the
  // repeated member can be added to it.
  unique.back() = '}';
  const Value v = parse(unique);
  EXPECT_EQ(v.size(), static_cast<size_t>(kMembers));
  EXPECT_EQ(v["k79999"].get<int>(), 79999);
  text += "\"k40000\": 0}";
  try {
    parse(text);
    FAIL() << "accepted";
  } catch (const ParseError& e) {
    EXPECT_NE(std::string(e.what()).find("the member \"k40000\" appears twice"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace seclabel::tool::json
