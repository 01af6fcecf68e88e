// SPDX-License-Identifier: Apache-2.0
#include "key_home.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "key_files.h"
#include "path_names.h"

namespace seclabel::tool {

KeyHome chooseKeyHome(const std::string& variable, const std::string& userFolder,
                      const std::string& engineFolder,
                      const std::function<bool(const std::string&)>& exists) {
  const KeyHomeSource source = key_home::choose(
      variable, userFolder, engineFolder,
      [&](const std::string& folder, const char* name) { return exists(joinPath(folder, name)); });
  switch (source) {
    case KeyHomeSource::Variable:
      return {variable, source};
    case KeyHomeSource::EngineFolder:
      return {engineFolder, source};
    case KeyHomeSource::UserFolder:
      return {userFolder, source};
    default:
      return {};
  }
}

KeyHome findKeyHome(const std::string& engineFolder) {
  const char* variable = std::getenv("LABEL_ENGINE_HOME");
  std::string folder = engineFolder;
  // The engine names its folder without a separator at the end.
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == system::kPathSeparator)) {
    folder.pop_back();
  }
  return chooseKeyHome(variable != nullptr ? variable : "", system::userKeyFolder(), folder,
                       pathExists);
}

bool pathExists(const std::string& path) {
  std::error_code ec;
  (void)std::filesystem::symlink_status(system::toPath(path), ec);
  return !ec || (ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory);
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  if (last == '/' || last == system::kPathSeparator) return folder + name;
  return folder + system::kPathSeparator + name;
}

}  // namespace seclabel::tool
