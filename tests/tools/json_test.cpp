#include "json.h"

#include <gtest/gtest.h>

#include <string>

namespace seclabel::tool::json {
namespace {

TEST(Json, ReadsEveryKindOfValue) {
  const Value v = parse(R"( {"a": [true, false, null, -12, 3.5, "x"], "b": {}} )");
  ASSERT_TRUE(v.isObject());
  ASSERT_EQ(v.members().size(), 2u);
  const Value* a = v.find("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->items().size(), 6u);
  EXPECT_TRUE(a->items()[0].asBool());
  EXPECT_FALSE(a->items()[1].asBool());
  EXPECT_TRUE(a->items()[2].isNull());
  EXPECT_TRUE(a->items()[3].isInteger());
  EXPECT_EQ(a->items()[3].asInteger(), -12);
  EXPECT_TRUE(a->items()[4].isNumber());
  EXPECT_FALSE(a->items()[4].isInteger());
  EXPECT_EQ(a->items()[5].asString(), "x");
  EXPECT_TRUE(v.find("b")->isObject());
  EXPECT_EQ(v.find("c"), nullptr);
}

TEST(Json, DecodesEscapesIntoUtf8Bytes) {
  const Value v = parse(R"("q\"b\\s\/n\nt\tz\u0000e\u00e9p\ud83d\ude00")");
  const char expected[] = "q\"b\\s/n\nt\tz\0e\xC3\xA9p\xF0\x9F\x98\x80";
  EXPECT_EQ(v.asString(), std::string(expected, sizeof expected - 1));
}

TEST(Json, WriterOutputReadsBackToTheSameStrings) {
  const char raw[] = "\"\\\n\r\t\x01\x7F\0 \xC3\xA9 end";
  const std::string tricky(raw, sizeof raw - 1);
  Value o = Value::object();
  o.set("s", Value::string(tricky));
  o.set("n", Value::integer(-7));
  Value& list = o.set("list", Value::array());
  list.push(Value::boolean(true));
  list.push(Value());
  const std::string text = write(o);
  const Value back = parse(text);
  EXPECT_EQ(back.find("s")->asString(), tricky);
  EXPECT_EQ(back.find("n")->asInteger(), -7);
  ASSERT_EQ(back.find("list")->items().size(), 2u);
  EXPECT_TRUE(back.find("list")->items()[1].isNull());
  EXPECT_EQ(text.back(), '\n');
}

struct BadJson {
  const char* text;
  const char* message;  // part of the error
};

class JsonErrors : public ::testing::TestWithParam<BadJson> {};

TEST_P(JsonErrors, AreReportedWithTheirPlace) {
  try {
    parse(GetParam().text);
    FAIL() << "accepted: " << GetParam().text;
  } catch (const ParseError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("line"), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonErrors,
    ::testing::Values(BadJson{"", "unexpected end"}, BadJson{"{", "member name"},
                      BadJson{"{\"a\":1,}", "member name"}, BadJson{"[1 2]", "expected ','"},
                      BadJson{"\"abc", "unterminated"}, BadJson{"{} {}", "after the JSON value"},
                      BadJson{"01", "leading zeros"}, BadJson{"{\"a\":1,\"a\":2}", "twice"},
                      BadJson{"\"\\x\"", "unknown escape"}, BadJson{"tru", "unknown word"},
                      BadJson{"\"\\ud800x\"", "surrogate"}, BadJson{"\"\\u12\"", "four hex"},
                      BadJson{"\"a\nb\"", "control character"}, BadJson{"1.", "fraction"},
                      BadJson{"-", "digits"}, BadJson{"{\"a\" 1}", "':'"},
                      BadJson{"\n\n  @", "line 3, column 3"}));

TEST(Json, RefusesDeepNestingWithoutExhaustingTheStack) {
  EXPECT_THROW(parse(std::string(100000, '[')), ParseError);
  EXPECT_NO_THROW(parse(std::string(60, '[') + std::string(60, ']')));
}

}  // namespace
}  // namespace seclabel::tool::json
