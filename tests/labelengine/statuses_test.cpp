// SPDX-License-Identifier: Apache-2.0
// The engine's list of statuses (label_engine_statuses.h): its rules, and the
// table of engine statuses in docs/library.md, which must be the same list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "label_engine.h"

namespace {

struct Status {
  uint32_t value;
  std::string name;
  std::string meaning;
};

std::vector<Status> EngineStatuses() {
#define STATUS_ROW(value, name, meaning) {value, #name, meaning},
  return {LABEL_ENGINE_STATUSES(STATUS_ROW)};
#undef STATUS_ROW
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
  return text;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The cells of a Markdown table row "| a | b | c |"; empty for other lines.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  if (line.size() < 2 || line.front() != '|' || line.back() != '|') return cells;
  size_t start = 1;
  for (size_t bar = line.find('|', start); bar != std::string::npos;
       start = bar + 1, bar = line.find('|', start)) {
    cells.push_back(Trimmed(line.substr(start, bar - start)));
  }
  return cells;
}

TEST(ApiStatuses, EngineStatusesStayInTheirRange) {
  const std::vector<Status> statuses = EngineStatuses();
  ASSERT_FALSE(statuses.empty());
  // The one status outside the engine's range is the block tag mismatch,
  // with the value the core library expects of it.
  EXPECT_EQ(statuses.front().name, "LABEL_E_DECODE");
  EXPECT_EQ(statuses.front().value, 0x80000001u);
  EXPECT_EQ(static_cast<uint32_t>(LABEL_E_DECODE), 0x80000001u);
  std::set<std::string> names;
  uint32_t previous = 0;
  for (const Status& s : statuses) {
    SCOPED_TRACE(s.name);
    if (&s != &statuses.front()) {
      EXPECT_GE(s.value, 0x80020000u);
      EXPECT_LT(s.value, 0x80030000u);
    }
    EXPECT_GT(s.value, previous) << "in the order of their values, each value once";
    previous = s.value;
    EXPECT_EQ(s.name.rfind("LABEL_E_", 0), 0u);
    EXPECT_TRUE(names.insert(s.name).second) << "named twice";
    EXPECT_FALSE(s.meaning.empty());
    EXPECT_EQ(s.meaning.find_first_of("|\n"), std::string::npos) << "one line, one table cell";
  }
}

TEST(EngineStatuses, TheReadmeTableIsTheList) {
  std::ifstream readme(SECLABEL_LIBRARY_DOC_PATH);
  ASSERT_TRUE(readme.is_open()) << SECLABEL_LIBRARY_DOC_PATH;
  // The table whose heading row is "| value | name | meaning |".
  using Row = std::tuple<std::string, std::string, std::string>;
  std::vector<Row> documented;
  bool inTable = false, found = false;
  for (std::string line; std::getline(readme, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> cells = Cells(line);
    if (!inTable) {
      inTable = cells == std::vector<std::string>{"value", "name", "meaning"};
      found = found || inTable;
      continue;
    }
    if (cells.empty()) break;
    if (cells[0].find_first_not_of("-:") == std::string::npos)
      continue;  // the rule below the heading
    ASSERT_EQ(cells.size(), 3u) << line;
    documented.emplace_back(cells[0], cells[1], cells[2]);
  }
  ASSERT_TRUE(found) << "no table of engine statuses in " << SECLABEL_LIBRARY_DOC_PATH;
  std::vector<Row> listed;
  for (const Status& s : EngineStatuses()) {
    listed.emplace_back(Hex(s.value), "`" + s.name + "`", s.meaning);
  }
  // Row by row, so that a difference names its row.
  EXPECT_EQ(documented.size(), listed.size());
  const Row none{"(no row)", "", ""};
  for (size_t i = 0; i < std::max(documented.size(), listed.size()); ++i) {
    EXPECT_EQ(i < documented.size() ? documented[i] : none, i < listed.size() ? listed[i] : none)
        << "docs/library.md row " << i + 1 << " against the list";
  }
}

}  // namespace
