// SPDX-License-Identifier: Apache-2.0
// The ELF library's dynamic symbol table, read with nm. (On Windows the PE
// export table is checked by a test of its own, tests/check_pe_exports.cmake.)
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "api/loaded_core.h"

namespace seclabel::testing {
namespace {

TEST(BoundaryExports, ExportsExactlyTheThreeFunctions) {
  // The dynamic symbol table of the library lists nothing else as defined.
  const std::string command = "nm -D --defined-only " + kCoreLibrary;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    const std::string name = text.substr(text.rfind(' ') + 1);
    const char type = text.size() > 17 ? text[17] : '?';
    if (type != 'A') names.insert(name);  // every defined symbol but the version nodes
  }
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(names, (std::set<std::string>{"freePtr", "zCreateObject", "zReleaseObject"}));
}

}  // namespace
}  // namespace seclabel::testing
