// SPDX-License-Identifier: Apache-2.0
// The label queries and the fingerprint through a core object, on protected
// files: the label is read with ReadFileLabel and decoded.
#include <gtest/gtest.h>

#include <cstring>

#include "label/md5.h"
#include "support/core_fixture.h"
#include "test_printers.h"

namespace seclabel::testing {
namespace {

class LabelQueries : public CoreTest {
 protected:
  // Protects three bytes of content under the given label and returns the file's path. The label
  // needs a named variable because protecting writes the content digest into it.
  std::string protectedWith(const LabelSpec& shape) {
    Bytes label = buildLabel(shape);
    return protect({1, 2, 3}, label);
  }
  // A label whose top level is right (so it can be protected) but whose time
  // block does not decode.
  LabelSpec undecodable() {
    LabelSpec shape;
    shape.timeBlockContent = tlv(0x05, {});
    return shape;
  }
};

// The numbers come from a fixed mapping, not from counting bits: 7 gives 6 while 15 gives 3. Masks
// outside the five known ones give 0, even 63, which continues the pattern of low bits set.
TEST_F(LabelQueries, LevelNumberFromTheLevelMask) {
  const struct {
    uint8_t mask;
    int32_t number;
  } rows[] = {{1, 1}, {3, 2}, {7, 6}, {15, 3}, {31, 4}, {0, 0}, {2, 0}, {63, 0}, {255, 0}};
  for (const auto& row : rows) {
    LabelSpec shape;
    shape.levelMask = row.mask;
    int32_t number = -9;
    EXPECT_EQ(core.GetLevelNumber(protectedWith(shape).c_str(), &number), 0);
    EXPECT_EQ(number, row.number) << "mask " << int(row.mask);
  }
  int32_t number = -9;
  // Status 0 does not by itself show that a number was written; a caller has to preset the output
  // to tell the difference.
  EXPECT_EQ(core.GetLevelNumber(protectedWith(undecodable()).c_str(), &number), 0);
  EXPECT_EQ(number, -9) << "a label that does not decode leaves the output alone";
  EXPECT_STATUS(core.GetLevelNumber(nullptr, &number), ERR_INVALID_ARG);
  EXPECT_STATUS(core.GetLevelNumber(path("missing").c_str(), &number), ERR_FILE_IO);
  EXPECT_EQ(number, -9);
}

TEST_F(LabelQueries, ControlFlags) {
  LabelSpec several;
  // The items are not merged: the first sets 0x81 to 1, but the second lacks it, so f1 reads 0.
  several.items = {controlFlagsItem({{0x80, 1}, {0x81, 1}, {0x82, 1}}),
                   controlFlagsItem({{0x80, 0}, {0x82, 1}})};
  LabelSpec fourDigits;  // flags 1, 12, 0 render as "1120": the third character is "2"
  fourDigits.items = {controlFlagsItem({{0x80, 1}, {0x81, 12}, {0x82, 0}})};
  LabelSpec noItems;
  noItems.withItems = false;
  const struct {
    const char* reason;
    LabelSpec shape;
    int32_t f0, f1, f2;
  } rows[] = {
      {"the example's 1, 0, 1", LabelSpec{}, 1, 0, 1},
      {"the last type 4 item decides; an absent flag reads 0", several, 0, 0, 1},
      {"text 1120: characters 1, 1, 2", fourDigits, 1, 1, 1},
      {"no items: flags stay -1", noItems, -1, -1, -1},
      {"a label that does not decode: -1", undecodable(), -1, -1, -1},
  };
  for (const auto& row : rows) {
    // 7 is none of the expected values, so an output that was never written fails the comparison.
    int32_t f0 = 7, f1 = 7, f2 = 7;
    EXPECT_EQ(core.GetControlFlags(protectedWith(row.shape).c_str(), &f0, &f1, &f2), 0)
        << row.reason;
    EXPECT_EQ(f0, row.f0) << row.reason;
    EXPECT_EQ(f1, row.f1) << row.reason;
    EXPECT_EQ(f2, row.f2) << row.reason;
  }
  // Unlike GetLevelNumber, this call overwrites its outputs even when the file cannot be read.
  int32_t f0 = 7, f1 = 7, f2 = 7;
  EXPECT_STATUS(core.GetControlFlags(path("missing").c_str(), &f0, &f1, &f2), ERR_FILE_IO);
  EXPECT_EQ(f0, -1) << "preset before the label is read";
  EXPECT_EQ(f2, -1);
}

TEST_F(LabelQueries, LabelTextCapacity) {
  LabelSpec shape;
  shape.text1 = "Secret";
  const std::string file = protectedWith(shape);
  // "Secret" has 6 characters, and the smallest capacity accepted is 8, two more than that; 7
  // already gives -1 and leaves the buffer empty. Zero and negative capacities are refused the
  // same way.
  const struct {
    int32_t capacity;
    int32_t expected;
    const char* text;
  } rows[] = {
      {8, 0, "Secret"}, {7, -1, ""}, {6, -1, ""}, {100, 0, "Secret"}, {0, -1, ""}, {-5, -1, ""},
  };
  for (const auto& row : rows) {
    char buffer[128] = {};
    EXPECT_EQ(core.GetLabelText(file.c_str(), buffer, row.capacity), row.expected)
        << "capacity " << row.capacity;
    EXPECT_STREQ(buffer, row.text) << "capacity " << row.capacity;
  }
  char buffer[16];
  // A non-zero fill tells an untouched buffer from one that received an empty string.
  std::memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(core.GetLabelText(protectedWith(undecodable()).c_str(), buffer, 16), 0);
  EXPECT_EQ(buffer[0], 'z');
}

TEST_F(LabelQueries, FingerprintOfTheExample) {
  const Bytes label = exampleLabel();
  char out[64] = {};
  ASSERT_EQ(core.ComputeLabelFingerprint(label.data(), static_cast<int32_t>(label.size()), out,
                                         sizeof out),
            0);
  // The expected fingerprint is the MD5 of a 22-character text, not of the label's DER bytes.
  EXPECT_EQ(std::string(out), label::md5Hex("37A20240101080000Z0101"));
  EXPECT_EQ(core.ComputeLabelFingerprint(nullptr, 10, out, 64), -1);
}

}  // namespace
}  // namespace seclabel::testing
