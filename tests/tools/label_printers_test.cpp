// SPDX-License-Identifier: Apache-2.0
// The label builder's records print field by field: a changed field shows in
// the printed text, and absent optional fields say so.
#include "label_printers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace seclabel::tool {
namespace {

// Sets only what differs from a default Label; the tests rely on the defaults for the rest, such
// as a digest of zero bytes that is long enough for index 31. The one item must stay, because rows
// below write to (*l.items)[0].
Label sample() {
  Label label;
  label.classificationLevel = 3;
  label.timeBlock.firstTime = "20240101080000Z";
  label.text1 = "A";
  label.levelMask = 7;
  LabelItem flags;
  flags.type = kControlFlagsItem;
  flags.flags = {1, 0, 1};
  label.items = std::vector<LabelItem>{flags};
  return label;
}

TEST(ToolLabelPrinters, TheExamplePrintsItsValues) {
  const std::string text = ::testing::PrintToString(sample());
  for (const char* part : {"classificationLevel 3", "text1 \"A\"", "sixDigitCode absent",
                           "levelMask 7", "flags [1, 0, 1]", "contentDigest [00 00"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  }
  // GoogleTest falls back to a dump that starts with "N-byte object" when it finds no printer for
  // a type. Finding that text would mean that the PrintTo overload was not picked up.
  EXPECT_EQ(text.find("-byte object"), std::string::npos) << text;
}

// change edits a Label in place, and reason says in a failure message which edit did not show.
struct FieldRow {
  std::function<void(Label&)> change;
  const char* reason;
};

TEST(ToolLabelPrinters, EveryFieldShows) {
  // Some rows change only presence: secondTime goes from absent to an empty string, and one
  // control flag from 0 to absent. Their output differs only because the printers write "absent"
  // for a missing value.
  const std::vector<FieldRow> rows = {
      {[](Label& l) { l.version = 2; }, "version"},
      {[](Label& l) { l.classificationLevel = 4; }, "classification level"},
      {[](Label& l) { l.timeBlock.sixDigitCode = "123456"; }, "six-digit code"},
      {[](Label& l) { l.timeBlock.secondTime = ""; }, "an empty second time is not an absent one"},
      {[](Label& l) { l.timeBlock.note = "n"; }, "time block note"},
      {[](Label& l) { l.text2 = "b"; }, "text2"},
      {[](Label& l) { l.text3 = "c"; }, "text3"},
      {[](Label& l) { l.textList.push_back("t"); }, "text list"},
      {[](Label& l) {
         l.pairGroup.pairs.push_back({"p", "q"});
       },
       "pairs"},
      {[](Label& l) { l.pairGroup.note = "n"; }, "pair group note"},
      {[](Label& l) { l.codedGroup.kind = 9; }, "coded group kind"},
      {[](Label& l) {
         l.codedGroup.entries.push_back({1, "e"});
       },
       "coded entries"},
      {[](Label& l) { l.contentDigest[31] = 1; }, "content digest"},
      {[](Label& l) { l.levelMask = 15; }, "level mask"},
      {[](Label& l) { l.timedEntries.push_back({}); }, "timed entries"},
      {[](Label& l) {
         l.timedEntries.push_back({"t", "x", 1, 2, TimeBlock{}, "n"});
       },
       "entry values"},
      {[](Label& l) { (*l.items)[0].flag = 0xFF; }, "item flag"},
      {[](Label& l) { (*l.items)[0].flags[1] = std::nullopt; }, "an absent control flag"},
      {[](Label& l) { (*l.items)[0].number = 5; }, "item number"},
      {[](Label& l) { (*l.items)[0].bytes = "x"; }, "item bytes"},
      {[](Label& l) { l.items.reset(); }, "no item list"},
  };
  const std::string base = ::testing::PrintToString(sample());
  for (const FieldRow& row : rows) {
    // Starts afresh for each row; otherwise earlier edits would add up and hide a field that does
    // not print.
    Label changed = sample();
    row.change(changed);
    // Confirms that the edit really changed the Label. An edit that set a field to the value it
    // already had would otherwise look like a printer that leaves the field out.
    ASSERT_NE(changed, sample()) << row.reason;
    EXPECT_NE(::testing::PrintToString(changed), base) << row.reason;
  }
}

}  // namespace
}  // namespace seclabel::tool
