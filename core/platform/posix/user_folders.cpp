// SPDX-License-Identifier: Apache-2.0
#include "platform/posix/user_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace seclabel::platform::posix {

namespace {

bool isAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

}  // namespace

bool userBaseFolder(const char* variable, const char* underHome, std::string& folder) {
  if (const char* value = std::getenv(variable); isAbsolute(value)) {
    folder = value;
    return true;
  }
  if (const char* home = std::getenv("HOME"); isAbsolute(home)) {
    folder = std::string(home) + "/" + underHome;
    return true;
  }
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // The strings of the entry lie in buffer, so pw_dir is usable only while buffer lives.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || !isAbsolute(found->pw_dir)) {
    return false;
  }
  folder = std::string(found->pw_dir) + "/" + underHome;
  return true;
}

bool makeFolders(const std::string& path) {
  // Starting at 1 skips the root slash: "/a/b" gives "/a", then "/a/b" when find returns npos.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0 && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return false;
    }
    if (slash == std::string::npos) break;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isPrivateFolder(const std::string& folder) {
  struct stat st {};
  // Mask 022 is write permission for group and others: 0755 passes, 0775 does not.
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 022) == 0;
}

}  // namespace seclabel::platform::posix
