// SPDX-License-Identifier: Apache-2.0
// Erasing secrets through the platform's own call, on every platform: exactly
// the range given is zero afterwards, and an empty or null range writes nothing.
#include "platform/secure_wipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace seclabel::platform {
namespace {

TEST(SecureWipe, ZerosExactlyTheRange) {
  struct Row {
    size_t size;
    const char* reason;
  };
  const Row rows[] = {{1, "one byte"}, {31, "less than a key"}, {4096, "a page"}};
  for (const Row& row : rows) {
    std::vector<unsigned char> bytes(row.size + 2, 0xA5);
    secureWipe(bytes.data() + 1, row.size);
    EXPECT_EQ(bytes.front(), 0xA5) << row.reason << ": nothing before the range";
    EXPECT_EQ(bytes.back(), 0xA5) << row.reason << ": nothing after it";
    EXPECT_TRUE(std::all_of(bytes.begin() + 1, bytes.end() - 1, [](unsigned char b) {
      return b == 0;
    })) << row.reason;
  }
  unsigned char kept = 0x5A;
  secureWipe(&kept, 0);
  EXPECT_EQ(kept, 0x5A) << "a size of 0 writes nothing";
  secureWipe(nullptr, 16);  // does nothing, and must not crash
}

}  // namespace
}  // namespace seclabel::platform
