// SPDX-License-Identifier: Apache-2.0
#include <sys/stat.h>

#include <string>

#include "platform/path_services.h"
#include "platform/posix/user_folders.h"

namespace seclabel::platform {

bool pathExists(const char* path) {
  struct stat st {};
  return path != nullptr && path[0] != '\0' && ::stat(path, &st) == 0;
}

bool userStateFolder(std::string& folder, bool create) {
  if (!posix::userBaseFolder("XDG_STATE_HOME", ".local/state", folder)) return false;
  folder += "/seclabel";
  // Creation comes first because the privacy check fails on a missing folder.
  return (!create || posix::makeFolders(folder)) && posix::isPrivateFolder(folder);
}

}  // namespace seclabel::platform
