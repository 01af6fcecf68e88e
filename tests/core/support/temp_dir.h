// SPDX-License-Identifier: Apache-2.0
// A fresh folder for one test, removed with everything in it afterwards.
#ifndef SECLABEL_TESTS_CORE_SUPPORT_TEMP_DIR_H_
#define SECLABEL_TESTS_CORE_SUPPORT_TEMP_DIR_H_

#include <cstdint>
#include <string>
#include <vector>

namespace seclabel::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + the system's separator + name
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

std::vector<uint8_t> readWholeFile(const std::string& path);
void writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> randomBytes(size_t count, uint32_t stream);

}  // namespace seclabel::testing

#endif  // SECLABEL_TESTS_CORE_SUPPORT_TEMP_DIR_H_
