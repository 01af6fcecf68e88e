// SPDX-License-Identifier: Apache-2.0
#include "config/config_file.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "platform/debug_output.h"
#include "platform/module.h"
#include "platform/path_services.h"
#include "platform/profile.h"

namespace seclabel::config {

void setConfigPath(std::string& configPath, const std::string& path) {
  if (&configPath != &path) configPath = path;
}

void initConfigPath(std::string& configPath, void* moduleHandle) {
  // The module's folder ends in its separator; a null handle is the program's
  // own. For an unknown module the file name alone remains, as on Windows
  // where an unread module path leaves "".
  std::string path;
  if (!platform::moduleDirectory(moduleHandle, path)) path.clear();
  path += kConfigFileName;

  if (!platform::pathExists(path.c_str())) {
    std::array<char, kMessageSize> message{};
    std::snprintf(message.data(), message.size(), "File %s is not exist", path.c_str());
    platform::writeDebugOutput(message.data());
  }
  configPath = path;
}

bool readConfigValue(const char* file, const char* section, const char* key, char* out) {
  if (out == nullptr) return false;
  std::array<char, kConfigValueSize> value{};
  const uint32_t count = platform::readProfileString(section, key, "", value.data(),
                                                     static_cast<uint32_t>(value.size()), file);
  if (count == 0) return false;
  std::memcpy(out, value.data(), count);
  return true;
}

}  // namespace seclabel::config
