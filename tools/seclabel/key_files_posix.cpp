// SPDX-License-Identifier: Apache-2.0
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "key_files.h"
#include "posix_io/posix_io.h"

namespace seclabel::tool::system {

namespace {

std::string reason(int error) { return std::strerror(error); }

bool isAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// As the engine joins them: no second '/' after one that ends folder.
std::string join(const std::string& folder, const char* name) {
  return folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + name;
}

}  // namespace

const char kPathSeparator = '/';

namespace {

// `base`/seclabel from the variable when it is absolute, else `below` in the
// user's home folder.
std::string userFolder(const char* variable, const char* below) {
  if (const char* base = ::getenv(variable); isAbsolute(base)) return join(base, "seclabel");
  if (const char* home = ::getenv("HOME"); isAbsolute(home)) return join(home, below);
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || !isAbsolute(found->pw_dir)) {
    return {};
  }
  return join(found->pw_dir, below);
}

}  // namespace

std::string userKeyFolder() { return userFolder("XDG_DATA_HOME", ".local/share/seclabel"); }

std::string userConfigFolder() { return userFolder("XDG_CONFIG_HOME", ".config/seclabel"); }

bool makePrivateFolder(const std::string& folder, std::string& error) {
  if (::mkdir(folder.c_str(), 0700) != 0) {
    error = errno == EEXIST ? std::string("exists") : reason(errno);
    return false;
  }
  // The umask may have taken the owner's bits: 0700 exactly.
  if (::chmod(folder.c_str(), 0700) != 0) {
    error = reason(errno);
    return false;
  }
  return true;
}

bool makePrivateFolders(const std::string& folder, std::string& error) {
  // Starting at 1 steps over the root's slash: "/a/b" gives "/a", then "/a/b" when no slash is
  // left.
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string prefix = folder.substr(0, slash);
    struct stat st {};
    // A prefix ending in '/' comes from a doubled or closing slash and names a folder already
    // handled.
    if (!prefix.empty() && prefix.back() != '/' && ::stat(prefix.c_str(), &st) != 0) {
      // Another process may make the folder between stat and mkdir, so "exists" is no failure
      // here.
      if (!makePrivateFolder(prefix, error) && error != "exists") return false;
    }
    if (slash == std::string::npos) break;
  }
  // The loop accepts whatever exists at a prefix; this last look refuses a path that names a plain
  // file.
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    error = reason(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = "it is not a folder";
    return false;
  }
  return true;
}

bool writeDurably(const std::string& path, const void* bytes, size_t count, std::string& error) {
  // Without O_CREAT a missing file is an error, and O_NOFOLLOW refuses a symbolic link as the last
  // part of path.
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = reason(errno);
    return false;
  }
  bool ok = posix_io::writeAll(fd, bytes, count);
  if (!ok) error = reason(errno);
  if (ok && ::fsync(fd) != 0) {
    error = reason(errno);
    ok = false;
  }
  // close can report a late write error; it counts only when no earlier reason is held.
  if (::close(fd) != 0 && ok) {
    error = reason(errno);
    ok = false;
  }
  return ok;
}

void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);  // a failure only weakens durability
  ::close(fd);
}

bool ownerOnly(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) == 0;
}

}  // namespace seclabel::tool::system
