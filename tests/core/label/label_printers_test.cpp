// SPDX-License-Identifier: Apache-2.0
// Decoded labels print field by field: a changed field shows in the printed
// text, and the worked example prints its values, not its bytes.
#include "label_printers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "label_test_util.h"

namespace seclabel::label {
namespace {

// Both comparison tests start from this record and change copies of it. It must keep at least one
// item, because two rows of EveryFieldShows write to items[0]. The version is not set here, so
// "version 1" in the first test checks the record's default.
LabelRecord sample() {
  LabelRecord record;
  record.classificationLevel = 3;
  record.timeBlock.firstTime = "20240101080000Z";
  record.text1 = "A";
  record.levelMask = 7;
  record.items.push_back({4, 0, "101"});
  return record;
}

TEST(LabelPrinters, TheWorkedExamplePrintsItsValues) {
  const std::string text = ::testing::PrintToString(sample());
  for (const char* part :
       {"version 1", "classificationLevel 3", "firstTime \"20240101080000Z\"", "text1 \"A\"",
        "levelMask 7", "items [{type 4, flag 0, text \"101\"}]"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  }
  // GoogleTest falls back to a dump starting with "N-byte object" for a type it has no printer
  // for, so this catches a PrintTo overload that is not found at some level of the record.
  EXPECT_EQ(text.find("-byte object"), std::string::npos) << text;
}

struct FieldRow {
  std::function<void(LabelRecord&)> change;
  const char* reason;
};

TEST(LabelPrinters, EveryFieldShows) {
  const std::vector<FieldRow> rows = {
      {[](LabelRecord& r) { r.version = 2; }, "version"},
      {[](LabelRecord& r) { r.classificationLevel = 4; }, "classification level"},
      {[](LabelRecord& r) { r.timeBlock.sixDigitCode = "123456"; }, "six-digit code"},
      {[](LabelRecord& r) { r.timeBlock.secondTime = "x"; }, "second time"},
      {[](LabelRecord& r) { r.timeBlock.note = "n"; }, "time block note"},
      {[](LabelRecord& r) { r.text2 = "b"; }, "text2"},
      {[](LabelRecord& r) { r.text3 = "c"; }, "text3"},
      {[](LabelRecord& r) { r.textList.push_back("t"); }, "text list"},
      {[](LabelRecord& r) {
         r.pairGroup.pairs.push_back({"p", "q"});
       },
       "pairs"},
      {[](LabelRecord& r) { r.pairGroup.note = "n"; }, "pair group note"},
      {[](LabelRecord& r) { r.codedGroup.kind = 9; }, "coded group kind"},
      {[](LabelRecord& r) {
         r.codedGroup.entries.push_back({1, "e"});
       },
       "coded entries"},
      {[](LabelRecord& r) { r.contentDigest = "00FF"; }, "content digest"},
      {[](LabelRecord& r) { r.levelMask = 15; }, "level mask"},
      {[](LabelRecord& r) { r.timedEntries.push_back({}); }, "timed entries"},
      {[](LabelRecord& r) {
         r.timedEntries.push_back({"t", "x", 1, 2, {}, "n"});
       },
       "entry values"},
      {[](LabelRecord& r) { r.items[0].flag = 1; }, "item flag"},
      {[](LabelRecord& r) { r.items[0].text = "100"; }, "item text"},
      {[](LabelRecord& r) { r.text1 = std::string("A\0", 2); }, "a zero byte in a text"},
  };
  const std::string base = ::testing::PrintToString(sample());
  for (const FieldRow& row : rows) {
    LabelRecord changed = sample();
    row.change(changed);
    // Guards the row itself: if the change left the record equal to the sample, the comparison of
    // printed texts below would say nothing about the printer.
    ASSERT_NE(changed, sample()) << row.reason;
    EXPECT_NE(::testing::PrintToString(changed), base) << row.reason;
  }
}

TEST(LabelPrinters, UnprintableBytesAreEscaped) {
  LabelRecord record = sample();
  // The explicit length 3 keeps the zero byte, since construction from the bare literal would stop
  // after "a". The search text doubles its backslashes because the printer must give the four
  // characters \x00, not the byte.
  record.text1 = std::string("a\0\xFF", 3);
  EXPECT_NE(::testing::PrintToString(record).find("text1 \"a\\x00\\xFF\""), std::string::npos);
}

}  // namespace
}  // namespace seclabel::label
