// SPDX-License-Identifier: Apache-2.0
#include "path_names.h"

namespace seclabel::tool::system {

std::filesystem::path toPath(const std::string& text) { return std::filesystem::path(text); }

std::optional<std::string> textOf(const std::filesystem::path& path) { return path.string(); }

std::string shownName(const std::filesystem::path& path) { return path.string(); }

std::vector<std::filesystem::path> folderEntries(const std::filesystem::path& folder,
                                                 std::error_code& ec) {
  std::vector<std::filesystem::path> entries;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    entries.push_back(it->path());
  }
  return entries;
}

std::FILE* openFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

}  // namespace seclabel::tool::system
