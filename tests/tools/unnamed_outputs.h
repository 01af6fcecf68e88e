// SPDX-License-Identifier: Apache-2.0
// The outputs a running tool holds open in a folder while they have no name
// yet (Linux: files made with O_TMPFILE, shown in /proc/PID/fd as
// "FOLDER/#INODE (deleted)"), each counted once. 0 where the system shows
// none.
#ifndef SECLABEL_TESTS_TOOLS_UNNAMED_OUTPUTS_H_
#define SECLABEL_TESTS_TOOLS_UNNAMED_OUTPUTS_H_

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

namespace seclabel::tool {

inline size_t unnamedOutputs(long pid, const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string root = fs::canonical(folder, ec).string() + "/";
  if (ec) return 0;
  // One file may be open more than once (the tool's and the library's).
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code linkError;
    const std::string target = fs::read_symlink(entry.path(), linkError).string();
    if (linkError || !target.starts_with(root) || !target.ends_with(" (deleted)")) continue;
    const size_t name = target.find_last_of('/');
    if (target.compare(name + 1, 1, "#") == 0) files.insert(target);
  }
  return files.size();
}

}  // namespace seclabel::tool

#endif  // SECLABEL_TESTS_TOOLS_UNNAMED_OUTPUTS_H_
