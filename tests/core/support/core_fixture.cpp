// SPDX-License-Identifier: Apache-2.0
#include "support/core_fixture.h"

namespace seclabel::testing {

std::string CoreTest::protect(const Bytes& content, Bytes& label, int32_t expected,
                              const uint8_t* params) {
  const std::string id = std::to_string(++counter);
  const std::string source = path("plain" + id);
  const std::string protectedPath = path("protected" + id);
  writeWholeFile(source, content);
  // A mismatch is recorded without stopping, so the path is returned even then.
  EXPECT_EQ(core.ProtectFile(source.c_str(), protectedPath.c_str(), label.data(),
                             static_cast<int32_t>(label.size()), params),
            expected);
  return protectedPath;
}

}  // namespace seclabel::testing
