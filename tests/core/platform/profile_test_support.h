// SPDX-License-Identifier: Apache-2.0
// What the profile tests share: text files, a checked read of one value and a
// fresh folder with an INI path in it.
#ifndef SECLABEL_TESTS_CORE_PLATFORM_PROFILE_TEST_SUPPORT_H_
#define SECLABEL_TESTS_CORE_PLATFORM_PROFILE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "support/temp_dir.h"

namespace seclabel::platform::profile_testing {

inline void writeText(const std::string& path, const std::string& text) {
  testing::writeWholeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

inline std::string readText(const std::string& path) {
  const std::vector<uint8_t> bytes = testing::readWholeFile(path);
  return std::string(bytes.begin(), bytes.end());
}

struct Read {
  uint32_t count;
  std::string value;
};

// Reads one value into a buffer of `size` bytes and checks that the result is
// terminated right after the characters the count reports.
inline Read readValue(const char* section, const char* key, const std::string& path,
                      const char* defaultText = "", uint32_t size = 4096) {
  std::string buffer(size + 1, '#');
  const uint32_t count =
      readProfileString(section, key, defaultText, buffer.data(), size, path.c_str());
  EXPECT_EQ(buffer[count], '\0') << "terminated after the characters copied";
  return {count, buffer.substr(0, count)};
}

class ProfileFixture : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::string ini = dir.file("test.ini");
};

}  // namespace seclabel::platform::profile_testing

#endif  // SECLABEL_TESTS_CORE_PLATFORM_PROFILE_TEST_SUPPORT_H_
