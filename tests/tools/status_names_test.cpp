// SPDX-License-Identifier: Apache-2.0
// The names the tool gives the statuses it reports: the core library's, and
// every status on the reference engine's list.
#include "status_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "seclabel/label_engine_statuses.h"

namespace seclabel::tool {
namespace {

// Checks how a status code is turned into text: describeStatus gives eight hex digits followed by
// the name in parentheses, or the digits alone when statusName knows no name, and statusMeaning
// supplies the explanation. Expected texts are written out for the core library and the DER
// reader, but generated from the LABEL_ENGINE_STATUSES list for the engine. One value, 0x80000001,
// has a name in both sets, so the loops over the engine's list pass over it.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
  return text;
}

TEST(StatusNames, TheCoreLibrarysStatuses) {
  struct {
    uint32_t value;
    const char* described;
  } const cases[] = {
      {1, "0x00000001 (STATUS_CONTENT_MISMATCH)"},
      {0x80000001u, "0x80000001 (ERR_ENGINE_DECODE)"},  // also the engine's LABEL_E_DECODE
      {0x80000002u, "0x80000002 (ERR_INVALID_ARG)"},
      {0x80000005u, "0x80000005 (ERR_NO_MEMORY)"},
      {0x80000101u, "0x80000101 (ERR_BAD_LABEL)"},
      {0x80000102u, "0x80000102 (ERR_FILE_IO)"},
      {0x80000103u, "0x80000103 (ERR_ENGINE_UNAVAILABLE)"},
  };
  for (const auto& c : cases) {
    // The tables hold unsigned values because the codes have their top bit set; the cast keeps the
    // bits, so 0x80000001 goes in as -2147483647 and must still print as 0x80000001.
    EXPECT_EQ(describeStatus(static_cast<int32_t>(c.value)), c.described);
  }
}

// The core library hands the DER reader's statuses on unchanged.
TEST(StatusNames, TheDerReadersStatuses) {
  struct {
    uint32_t value;
    const char* described;
  } const cases[] = {
      {0x80010000u, "0x80010000 (ERR_DER_FORMAT)"},
      {0x80010003u, "0x80010003 (ERR_DER_SHORT)"},
      {0x80010005u, "0x80010005 (ERR_DER_NO_MEMORY)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describeStatus(static_cast<int32_t>(c.value)), c.described);
    EXPECT_NE(statusMeaning(static_cast<int32_t>(c.value)), nullptr) << c.described;
  }
}

TEST(StatusNames, EveryEngineStatusByItsListedName) {
  struct Listed {
    uint32_t value;
    const char* name;
  };
// The list macro applies its argument to each entry. This expansion keeps the value and turns the
// name token into a string, so a status added to the list is tested with no edit here.
#define LISTED_ROW(value, name, meaning) {value, #name},
  const Listed listed[] = {LABEL_ENGINE_STATUSES(LISTED_ROW)};
#undef LISTED_ROW
  for (const Listed& s : listed) {
    SCOPED_TRACE(s.name);
    if (s.value == 0x80000001u) continue;  // the core library's name comes first (above)
    EXPECT_EQ(describeStatus(static_cast<int32_t>(s.value)), Hex(s.value) + " (" + s.name + ")");
  }
}

TEST(StatusNames, OtherValuesAreShownInHexAlone) {
  for (const uint32_t value :
       {0u, 2u, 0x80000000u, 0x80010001u, 0x80020000u, 0x80020013u, 0x80030000u, 0xffffffffu}) {
    EXPECT_EQ(describeStatus(static_cast<int32_t>(value)), Hex(value));
    // Both functions must agree that there is no name. 0 is among these values, so success is
    // shown as plain 0x00000000.
    EXPECT_EQ(statusName(static_cast<int32_t>(value)), nullptr) << Hex(value);
  }
}

// Every named status says what it means: the engine's as its list does.
TEST(StatusNames, EveryNamedStatusHasAMeaning) {
  for (const uint32_t value :
       {1u, 0x80000001u, 0x80000002u, 0x80000005u, 0x80000101u, 0x80000102u, 0x80000103u}) {
    const char* meaning = statusMeaning(static_cast<int32_t>(value));
    ASSERT_NE(meaning, nullptr) << Hex(value);
    EXPECT_GT(std::string(meaning).size(), 5u) << Hex(value);
  }
  struct Row {
    uint32_t value;
    const char* meaning;
  };
// A second expansion of the same list, this time keeping the meaning and dropping the name.
#define ROW(value, name, meaning) {value, meaning},
  const Row rows[] = {LABEL_ENGINE_STATUSES(ROW)};
#undef ROW
  for (const Row& row : rows) {
    if (row.value == 0x80000001u) continue;  // the library's ERR_ENGINE_DECODE
    // Must stop the test on null, since the next line reads the text.
    ASSERT_NE(statusMeaning(static_cast<int32_t>(row.value)), nullptr) << Hex(row.value);
    EXPECT_STREQ(statusMeaning(static_cast<int32_t>(row.value)), row.meaning);
  }
  EXPECT_EQ(statusMeaning(static_cast<int32_t>(0x80030000u)), nullptr);
}

}  // namespace
}  // namespace seclabel::tool
