#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/path_services.h"

namespace seclabel::platform {

namespace {

bool isAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// $HOME, or the password database's home when HOME is unusable.
bool homeFolder(std::string& home) {
  if (const char* env = std::getenv("HOME"); isAbsolute(env)) {
    home = env;
    return true;
  }
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || !isAbsolute(found->pw_dir)) {
    return false;
  }
  home = found->pw_dir;
  return true;
}

// A folder of the user's that only the user can change.
bool isPrivateFolder(const std::string& folder) {
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 022) == 0;
}

// Creates `folder` (0700) and each missing folder above it.
bool makeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string prefix = folder.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

}  // namespace

bool pathExists(const char* path) {
  struct stat st {};
  return path != nullptr && path[0] != '\0' && ::stat(path, &st) == 0;
}

bool userStateFolder(std::string& folder, bool create) {
  std::string base;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); isAbsolute(xdg)) {
    base = xdg;
  } else if (homeFolder(base)) {
    base += "/.local/state";
  } else {
    return false;
  }
  folder = base + "/seclabel";
  return (!create || makeFolders(folder)) && isPrivateFolder(folder);
}

}  // namespace seclabel::platform
