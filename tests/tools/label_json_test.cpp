// SPDX-License-Identifier: Apache-2.0
#include "label_json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "example_label.h"
#include "label_printers.h"
#include "test_printers.h"

namespace seclabel::tool {
namespace {

// The 106-byte worked example, tests/fixtures/example_label.der: level 3,
// first text "A", zero digest, level mask 7, one control flags item 1 0 1.
Bytes exampleDer() { return examples::exampleLabel(); }

// A file that cannot be opened gives an empty string and no error, so the caller has to check for
// that before parsing.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LabelBuilder, ExampleJsonBuildsTheWorkedExampleBytes) {
  const std::string json = readText(SECLABEL_EXAMPLE_LABEL_JSON);
  ASSERT_FALSE(json.empty());
  const Bytes der = buildLabel(json);
  EXPECT_EQ(der.size(), 106u);
  EXPECT_BYTES_EQ(der, exampleDer());
}

// The JSON leaves out version, text2, text3, textList, pairGroup, codedGroup, contentDigest and
// timedEntries. The bytes match only if the builder fills in the example's values, among them
// version 1 and a digest of 32 zero bytes.
TEST(LabelBuilder, DefaultsFillTheElementsLeftOut) {
  const Bytes der = buildLabel(R"({"classificationLevel": 3, "levelMask": 7,
      "timeBlock": {"firstTime": "20240101080000Z"}, "text1": "A",
      "items": [{"type": 4, "value": [1, 0, 1]}]})");
  EXPECT_BYTES_EQ(der, exampleDer());
}

TEST(LabelBuilder, WorkedExampleDecodesToItsFields) {
  const Label l = decodeLabel(exampleDer());
  EXPECT_EQ(l.version, 1);
  EXPECT_EQ(l.classificationLevel, 3);
  EXPECT_EQ(l.timeBlock.firstTime, "20240101080000Z");
  EXPECT_FALSE(l.timeBlock.note.has_value());
  EXPECT_EQ(l.text1, "A");
  EXPECT_EQ(l.contentDigest, Bytes(32, 0));
  EXPECT_EQ(l.levelMask, 7);
  ASSERT_TRUE(l.items.has_value());
  ASSERT_EQ(l.items->size(), 1u);
  EXPECT_EQ((*l.items)[0].type, 4);
  EXPECT_EQ((*l.items)[0].flags[0], 1);
  EXPECT_EQ((*l.items)[0].flags[1], 0);
  EXPECT_EQ((*l.items)[0].flags[2], 1);
}

// Lists here are out of sorted order and hold empty strings, so a coder that sorted entries or
// dropped empty ones would fail the round trip. The second timed entry leaves out what the first
// one sets.
Label richLabel() {
  Label l;
  l.version = 2;
  l.classificationLevel = 0xC0;
  l.timeBlock = {"20240101080000Z", "ABCDEF", "20251231235959Z", "time note"};
  l.text1 = "first";
  // The length 9 counts 4 + 1 + 4 characters; without it the string would end at the zero byte and
  // hold only "zero".
  l.text2 = std::string("zero\0byte", 9);
  l.text3 = "\xC3\xA9t\xC3\xA9";
  l.textList = {"b", "a", ""};
  l.pairGroup.pairs = {{"x", ""}, {"", "y"}};
  l.pairGroup.note = "pair note";
  l.codedGroup.kind = 9;
  l.codedGroup.entries = {{2, "a"}, {1, "b"}};
  l.contentDigest = Bytes(32, 0xAB);
  l.levelMask = 31;
  TimedEntry full{"20240202020202Z", "entry", 5, 9, TimeBlock{"20240303Z", {}, {}, "inner"},
                  "entry note"};
  TimedEntry bare{"20240404Z", "", 0, {}, {}, {}};
  l.timedEntries = {full, bare};
  // The fields are type, flag, bytes, number and flags, in this order; the type decides which of
  // the last three carries the value. Flag 0x00 on the third item is present and must not come
  // back as absent, while the middle control flag of the fourth is absent and must not come back
  // as 0.
  LabelItem octets{1, {}, "\x01\x02", 0, {}};
  LabelItem number{2, 0xFF, "", 300, {}};
  LabelItem big{3, 0x00, "", kMaxItemNumber, {}};
  LabelItem flags{4, 0x01, "", 0, {1, std::nullopt, 12}};
  LabelItem text{5, {}, "x", 0, {}};
  LabelItem raw{124, {}, "b/2;a/1", 0, {}};
  LabelItem binary{200, {}, "\xFF\xFE", 0, {}};
  l.items = std::vector<LabelItem>{octets, number, big, flags, text, raw, binary};
  return l;
}

struct RoundTrip {
  const char* name;
  Label label;
};

std::vector<RoundTrip> roundTrips() {
  std::vector<RoundTrip> cases;
  cases.push_back({"worked example", decodeLabel(exampleDer())});
  cases.push_back({"every optional element", richLabel()});
  Label noItems = richLabel();
  noItems.items.reset();
  cases.push_back({"no item list", noItems});
  Label emptyItems = richLabel();
  // Replaces the seven items with an empty vector: the list is present but has no entries. The
  // round trip has to keep this apart from the absent list above.
  emptyItems.items.emplace();
  cases.push_back({"empty item list", emptyItems});
  Label longTexts = richLabel();
  longTexts.text1 = std::string(200, 't');    // two length octets' worth: 81 C8
  longTexts.text2 = std::string(70000, 'u');  // 83 01 11 70
  longTexts.contentDigest = Bytes(16, 0x11);  // decodes, though files refuse it
  cases.push_back({"long texts and a short digest", longTexts});
  Label notUtf8 = richLabel();
  // A JSON string cannot carry these bytes as they are; buildLabel also takes {"hex": ...} in
  // place of a string.
  notUtf8.text1 = "\xFF\x80 not utf-8";
  notUtf8.textList = {"\xC0\xAF", "\xED\xA0\x80"};  // overlong and surrogate forms
  cases.push_back({"texts that are not UTF-8", notUtf8});
  return cases;
}

TEST(LabelBuilder, DerToJsonToDerGivesTheSameBytes) {
  for (const RoundTrip& c : roundTrips()) {
    SCOPED_TRACE(c.name);
    const Bytes der = encodeLabel(c.label);
    EXPECT_EQ(decodeLabel(der), c.label);
    const std::string json = showLabel(der);
    EXPECT_BYTES_EQ(buildLabel(json), der) << json.substr(0, 2000);
  }
}

TEST(LabelBuilder, EncodesLengthsAndNumbersAsTheLabelReadsThem) {
  Label l = decodeLabel(exampleDer());
  l.text1 = std::string(200, 't');
  const Bytes der = encodeLabel(l);
  // 200 is over the 127 that a single length octet can state, so 81 announces one more octet and
  // C8 (200) follows. The 't' ties the length to the text.
  const Bytes longForm = {0x0C, 0x81, 0xC8, 't'};
  EXPECT_NE(std::search(der.begin(), der.end(), longForm.begin(), longForm.end()), der.end());

  // Item numbers are unsigned and carry no leading zero: 255 is the single byte FF, where a
  // standard DER INTEGER would need 00 FF. 300 is 01 2C (1 * 256 + 44), and the largest number
  // fills three bytes.
  struct {
    uint32_t number;
    Bytes value;
  } const numbers[] = {{0, {0x02, 0x01, 0x00}},
                       {255, {0x02, 0x01, 0xFF}},
                       {300, {0x02, 0x02, 0x01, 0x2C}},
                       {kMaxItemNumber, {0x02, 0x03, 0xFF, 0xFF, 0xFF}}};
  for (const auto& n : numbers) {
    Label withNumber = decodeLabel(exampleDer());
    withNumber.items = std::vector<LabelItem>{{2, {}, "", n.number, {}}};
    const Bytes encoded = encodeLabel(withNumber);
    // Type 2 as 02 01 02, then an octet string that wraps the encoded number. For 300 the whole
    // pattern is 02 01 02 04 04 02 02 01 2C.
    Bytes item = {0x02, 0x01, 0x02, 0x04, static_cast<uint8_t>(n.value.size())};
    item.insert(item.end(), n.value.begin(), n.value.end());
    EXPECT_NE(std::search(encoded.begin(), encoded.end(), item.begin(), item.end()), encoded.end())
        << n.number;
    EXPECT_EQ((*decodeLabel(encoded).items)[0].number, n.number);
  }
}

TEST(LabelBuilder, ReadsItemValuesAsTheLibraryDoes) {
  // The example with its item list replaced by one item of type `type`
  // whose wrapper holds `wrapper`.
  auto withItem = [](uint8_t type, const Bytes& wrapper) {
    Bytes der = exampleDer();
    der.resize(der.size() - 20);  // drop element 13
    // Built from the inside out, as each header needs the size of what it holds. Every length must
    // stay below 128 because it is written as one octet. With the wrapper 02 02 01 2C the item
    // takes 9 bytes, the list 11 and the element 13, so the outer length becomes 86 + 13 - 2 = 97.
    Bytes item = {0x02, 0x01, type, 0x04, static_cast<uint8_t>(wrapper.size())};
    item.insert(item.end(), wrapper.begin(), wrapper.end());
    Bytes list = {0x30, static_cast<uint8_t>(item.size())};
    list.insert(list.end(), item.begin(), item.end());
    Bytes items = {0x30, static_cast<uint8_t>(list.size())};
    items.insert(items.end(), list.begin(), list.end());
    der.insert(der.end(), items.begin(), items.end());
    der[1] = static_cast<uint8_t>(der.size() - 2);
    // Returns by value, so the item is copied before the temporary Label is destroyed; a reference
    // would dangle.
    return decodeLabel(der).items->at(0);
  };
  EXPECT_EQ(withItem(2, {0x02, 0x02, 0x01, 0x2C}).number, 300u);
  EXPECT_EQ(withItem(3, {0x02, 0x01, 0xFF}).number, 255u);
  // The tag decides the position: a lone flag tagged 82 fills the third slot, not the first free
  // one.
  const LabelItem onlyLast = withItem(4, {0x30, 0x03, 0x82, 0x01, 0x01});
  EXPECT_FALSE(onlyLast.flags[0].has_value());
  EXPECT_FALSE(onlyLast.flags[1].has_value());
  EXPECT_EQ(onlyLast.flags[2], 1);
  EXPECT_EQ(withItem(200, {0x61, 0x62, 0x63}).bytes, "abc");
  EXPECT_EQ(withItem(1, {0x04, 0x81, 0x02, 0x68, 0x69, 0xEE}).bytes, "hi");  // trailing ignored
  // The width counts, not the value: this number is 1, but its four bytes exceed the three that an
  // item number may take.
  EXPECT_THROW(withItem(2, {0x02, 0x04, 0, 0, 0, 1}), LabelError);
  EXPECT_THROW(withItem(5, {0x04, 0x01, 0x61}), LabelError);
}

TEST(LabelBuilder, LabelWithoutItemListAndTrailingBytes) {
  Bytes der = exampleDer();
  der.resize(86);
  // The outer length has to follow the cut: 86 bytes less the 2 of the header are 84, or 0x54.
  der[1] = 0x54;
  const Label l = decodeLabel(der);
  EXPECT_FALSE(l.items.has_value());

  Bytes padded = exampleDer();
  padded.push_back(0x30);
  padded.push_back(0x00);
  size_t trailing = 0;
  EXPECT_EQ(decodeLabel(padded, &trailing), decodeLabel(exampleDer()));
  EXPECT_EQ(trailing, 2u);
}

// Each case changes the example and must be refused with a message.
struct BadDer {
  const char* name;
  Bytes der;
  const char* message;
};

std::vector<BadDer> badDers() {
  auto with = [](std::vector<std::pair<size_t, uint8_t>> changes) {
    Bytes d = exampleDer();
    for (const auto& [at, value] : changes) d[at] = value;
    return d;
  };
  // The outer length grows with the two added bytes, so they lie inside the SEQUENCE and are an
  // error. Without that change they would only count as trailing bytes.
  Bytes extra = exampleDer();
  extra.insert(extra.end(), {0x0C, 0x00});
  extra[1] += 2;
  Bytes longTime = exampleDer();
  // Goes in front of the time's length octet. Offsets 9 (time block length) and 1 (outer length)
  // lie before it and do not move; both must count the added byte, or a length error would hide
  // the long form under test.
  longTime.insert(longTime.begin() + 11, 0x81);  // 18 81 0F ...
  longTime[9] += 1;
  longTime[1] += 1;
  // Offsets patched below: 0 and 1 are the outer tag and length, 3 the version's length, 47 the
  // digest's tag, 90 the item type's tag and 98 the first control flag's length. Outer length 0x69
  // states 105 bytes where 104 follow.
  return {
      {"empty", {}, "ends before"},
      {"one byte", {0x30}, "ends before"},
      {"SET instead of SEQUENCE", with({{0, 0x31}}), "expected tag 0x30"},
      {"outer length too long", with({{1, 0x69}}), "passes the end"},
      {"element after the item list", extra, "after its last element"},
      {"two-byte version", with({{3, 0x02}}), "length octet must be 0x01"},
      {"time in long form", longTime, "short length form"},
      {"wrong digest tag", with({{47, 0x05}}), "contentDigest"},
      {"five length octets", with({{1, 0x85}}), "passes the end"},
      {"flag with two bytes", with({{98, 0x02}}), "length octet must be 0x01"},
      {"item type missing", with({{90, 0x05}}), "item type"},
  };
}

TEST(LabelBuilder, MalformedDerGivesClearErrors) {
  for (const BadDer& c : badDers()) {
    SCOPED_TRACE(c.name);
    try {
      decodeLabel(c.der);
      // Records the failure and goes on to the next row; FAIL would return and skip the rest.
      ADD_FAILURE() << "accepted";
    } catch (const LabelError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(LabelBuilder, EveryTruncationAndByteChangeIsHandled) {
  const Bytes full = encodeLabel(richLabel());
  // Covers every proper prefix, from no bytes to all but the last. Each one either cuts the outer
  // header or holds fewer bytes than that header states.
  for (size_t n = 0; n < full.size(); ++n) {
    EXPECT_THROW(decodeLabel(std::span<const uint8_t>(full.data(), n)), LabelError) << n;
  }
  // Changed bytes decode or are refused; neither may read outside the input
  // (the sanitizer build checks that).
  size_t refused = 0;
  for (size_t i = 0; i < full.size(); ++i) {
    for (uint8_t v : {uint8_t{0x00}, uint8_t{0x7F}, uint8_t{0x80}, uint8_t{0x84}, uint8_t{0xFF}}) {
      Bytes changed = full;
      changed[i] = v;
      try {
        // What decodes must also encode again. A LabelError from either call counts as refused; an
        // exception of another type fails the test.
        const Bytes again = encodeLabel(decodeLabel(changed));
        EXPECT_FALSE(again.empty());
      } catch (const LabelError&) {
        ++refused;
      }
    }
  }
  EXPECT_GT(refused, 0u);
}

struct BadSchema {
  const char* json;
  const char* message;
};

// Failures show the JSON text, not the row's bytes.
void PrintTo(const BadSchema& row, std::ostream* out) {
  *out << ::testing::PrintToString(std::string(row.json));
}

class SchemaErrors : public ::testing::TestWithParam<BadSchema> {};

TEST_P(SchemaErrors, NameTheMemberAndTheRule) {
  try {
    buildLabel(GetParam().json);
    FAIL() << "accepted: " << GetParam().json;
  } catch (const LabelError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
}

// A valid timeBlock and levelMask, joined to the neighbouring string literals. classificationLevel
// is left to each row, and rows that test the time block write it out themselves so that it does
// not appear twice.
#define BASE R"("timeBlock": {"firstTime": "20240101080000Z"}, "levelMask": 7)"

// Each row should hold one fault only: buildLabel stops at the error it throws, so a second fault
// could hide the one being tested.
INSTANTIATE_TEST_SUITE_P(
    Table, SchemaErrors,
    ::testing::Values(
        BadSchema{"[]", "label: expected an object"},
        BadSchema{"{" BASE "}", "\"classificationLevel\" is missing"},
        BadSchema{R"({"classificationLevel": 256, )" BASE "}",
                  "classificationLevel: expected a whole number from 0 to 255"},
        BadSchema{R"({"classificationLevel": -1, )" BASE "}", "from 0 to 255, found -1"},
        BadSchema{R"({"classificationLevel": 1.5, )" BASE "}", "found 1.5"},
        BadSchema{R"({"classificationLevel": "3", )" BASE "}", "found a string"},
        BadSchema{R"({"classificationLevel": 3, "levelMask": 7, "timeBlock": {}})",
                  "timeBlock: the member \"firstTime\" is missing"},
        BadSchema{
            R"({"classificationLevel": 3, "levelMask": 7, "timeBlock": {"firstTime": "x", "sixDigitCode": "12345"}})",
            "timeBlock.sixDigitCode: must have exactly 6"},
        BadSchema{R"({"classificationLevel": 3, "levelmask": 7, )" BASE "}",
                  "unknown member \"levelmask\""},
        BadSchema{R"({"classificationLevel": 3, )" BASE
                  R"(, "items": [{"type": 4, "value": [1, 0]}]})",
                  "items[0].value: a control flags item needs three flags"},
        BadSchema{R"({"classificationLevel": 3, )" BASE
                  R"(, "items": [{"type": 2, "value": 16777216}]})",
                  "items[0].value: expected a whole number from 0 to 16777215"},
        BadSchema{R"({"classificationLevel": 3, )" BASE R"(, "items": [{"value": "x"}]})",
                  "items[0]: the member \"type\" is missing"},
        BadSchema{R"({"classificationLevel": 3, )" BASE
                  R"(, "items": [{"type": 5, "value": "x", "flag": 300}]})",
                  "items[0].flag"},
        BadSchema{R"({"classificationLevel": 3, )" BASE R"(, "contentDigest": "0g"})",
                  "contentDigest: 'g' is not a hexadecimal digit"},
        BadSchema{R"({"classificationLevel": 3, )" BASE R"(, "contentDigest": "000"})",
                  "even number of digits"},
        BadSchema{R"({"classificationLevel": 3, )" BASE R"(, "text1": 5})",
                  "text1: expected a string or {\"hex\": ...}"},
        BadSchema{R"({"classificationLevel": 3, )" BASE R"(, "text2": {"hex": "zz"}})",
                  "text2.hex"},
        BadSchema{R"({"classificationLevel": 3, )" BASE R"(, "textList": "a"})",
                  "textList: expected an array"},
        BadSchema{R"({"classificationLevel": 3, )" BASE R"(, "textList": ["a", 1]})",
                  "textList[1]"},
        BadSchema{R"({"classificationLevel": 3, )" BASE
                  R"(, "pairGroup": {"pairs": [{"first": "a"}]}})",
                  "pairGroup.pairs[0]: the member \"second\" is missing"},
        BadSchema{R"({"classificationLevel": 3, )" BASE R"(, "codedGroup": {"kind": 0}})",
                  "codedGroup: the member \"entries\" is missing"},
        BadSchema{R"({"classificationLevel": 3, )" BASE
                  R"(, "timedEntries": [{"time": "t", "text": "x"}]})",
                  "timedEntries[0]: the member \"code\" is missing"},
        BadSchema{
            R"({"classificationLevel": 3, "levelMask": 7, "timeBlock": {"firstTime": "01234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567"}})",
            "timeBlock.firstTime: at most 127"}),
    [](const ::testing::TestParamInfo<BadSchema>& row) {
      return "row" + std::to_string(row.index);
    });

#undef BASE

// A Label filled in code has not passed the JSON checks, so encodeLabel has to enforce the limits
// itself: a code of five characters, a number that needs a fourth byte (16777216 is 01 00 00 00),
// and a time of 128 bytes, one more than the short length form can state. Each case starts from a
// fresh example so that its own fault causes the throw.
TEST(LabelBuilder, ValuesTheSchemaCannotCarryAreRefusedByTheEncoder) {
  Label l = decodeLabel(exampleDer());
  l.timeBlock.sixDigitCode = "12345";
  EXPECT_THROW(encodeLabel(l), LabelError);
  l = decodeLabel(exampleDer());
  l.items = std::vector<LabelItem>{{2, {}, "", kMaxItemNumber + 1, {}}};
  EXPECT_THROW(encodeLabel(l), LabelError);
  l = decodeLabel(exampleDer());
  l.timeBlock.firstTime = std::string(128, '0');
  EXPECT_THROW(encodeLabel(l), LabelError);
}

// A protected file carries at most 65,535 label blocks of 256 bytes: a
// label one byte longer is refused when it is built, not when it is used.
TEST(LabelBuilder, RefusesALabelLongerThanAFileCarries) {
  Label l = decodeLabel(exampleDer());
  l.text1.clear();
  // Above 65,535 bytes text1 and the outer SEQUENCE both take 3 length octets.
  const size_t fixed = encodeLabel(l).size() + 6;
  l.text1.assign(kMaxLabelSize - fixed, 't');
  EXPECT_EQ(encodeLabel(l).size(), kMaxLabelSize);
  l.text1 += 't';
  try {
    encodeLabel(l);
    FAIL() << "accepted";
  } catch (const LabelError& e) {
    EXPECT_NE(std::string(e.what()).find("carries at most 16776960"), std::string::npos)
        << e.what();
  }
  const std::string json = R"({"classificationLevel": 3, "levelMask": 7,
      "timeBlock": {"firstTime": "20240101080000Z"}, "text1": ")" +
                           l.text1 + R"(", "items": [{"type": 4, "value": [1, 0, 1]}]})";
  EXPECT_THROW(buildLabel(json), LabelError);
  l.text1.pop_back();
  // text1 is now one 't' shorter than the run in the JSON. find gives the start of that run and
  // the + 1 skips the surplus 't', so the JSON carries exactly text1 and has to build at the
  // limit.
  EXPECT_EQ(buildLabel(json.substr(0, json.find(l.text1)) + l.text1 +
                       json.substr(json.find(l.text1) + l.text1.size() + 1)),
            encodeLabel(l));
}

TEST(LabelBuilder, FindsTheContentDigestOnlyWhereFilesCanUseIt) {
  // The result is the offset of the first digest byte: the tag 04 is at 47, the length 20 at 48
  // and the content at 49.
  EXPECT_EQ(findContentDigest(exampleDer()), 49u);
  Label shortDigest = decodeLabel(exampleDer());
  shortDigest.contentDigest = Bytes(16, 0);
  EXPECT_FALSE(findContentDigest(encodeLabel(shortDigest)).has_value());
  Label longText = decodeLabel(exampleDer());
  // Moves the digest from 49 to 353: 300 bytes of text, two more length octets for text2 and two
  // more for the outer SEQUENCE. A fixed offset would miss it.
  longText.text2 = std::string(300, 'x');
  const Bytes der = encodeLabel(longText);
  const auto at = findContentDigest(der);
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(der[*at - 2], 0x04);
  EXPECT_EQ(der[*at - 1], 0x20);
  // Input without the expected elements gives an empty result, not an exception.
  EXPECT_FALSE(findContentDigest(Bytes{0x30, 0x00}).has_value());
  EXPECT_FALSE(findContentDigest(Bytes{}).has_value());
  Bytes wrongTag = exampleDer();
  wrongTag[27] = 0x04;  // text1 no longer a UTF8String
  EXPECT_FALSE(findContentDigest(wrongTag).has_value());
}

}  // namespace
}  // namespace seclabel::tool
