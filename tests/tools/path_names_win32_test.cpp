// SPDX-License-Identifier: Apache-2.0
// The Windows tool's names: the narrow text of a path and what is shown of a
// name that has none.
#include <windows.h>

#include <string>

#include "gtest/gtest.h"
#include "path_names.h"

namespace seclabel::tool::system {
namespace {

TEST(PathNames, NamesOfTheCodePageGoBothWays) {
  // Latin letters that every Western code page and UTF-8 hold.
  const std::filesystem::path wide(L"C:\\folder\\R\u00e9sum\u00e9.txt");
  const auto text = textOf(wide);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(toPath(*text), wide);
  EXPECT_EQ(shownName(wide), *text);
}

TEST(PathNames, ANameTheCodePageLacksHasNoTextAndIsShownInUtf8) {
  if (GetACP() == CP_UTF8) GTEST_SKIP() << "every well-formed name has a UTF-8 text";
  const std::filesystem::path chinese(L"C:\\d\\\u4e2d\u6587.txt");
  EXPECT_FALSE(textOf(chinese).has_value()) << "never passed on as '?'";
  EXPECT_EQ(shownName(chinese), "C:\\d\\\xe4\xb8\xad\xe6\x96\x87.txt");
}

TEST(PathNames, BrokenUtf16HasNoText) {
  const std::wstring broken = std::wstring(L"a") + static_cast<wchar_t>(0xD800) + L"b.txt";
  EXPECT_FALSE(textOf(std::filesystem::path(broken)).has_value());
  EXPECT_EQ(shownName(std::filesystem::path(broken)),
            "a\xef\xbf\xbd"
            "b.txt");
}

}  // namespace
}  // namespace seclabel::tool::system
