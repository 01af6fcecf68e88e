// POSIX implementation of the engine's platform seam (see platform.h).
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform.h"

namespace labelengine::platform {
namespace {

// Closes a descriptor on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int get() const { return fd_; }
  bool Close() {
    if (fd_ < 0) return true;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes a finished rename or link durable; failures only weaken durability.
void SyncDirectoryOf(const std::string& path) {
  Fd dir(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
}

// Writes data to a fresh owner-only temporary file next to path and flushes
// it. Returns its name, or an empty string on failure (nothing left behind).
std::string WriteTemporary(const std::string& path, const uint8_t* data, size_t n) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint8_t r[8];
    if (!RandomBytes(r, sizeof r)) return std::string();
    char suffix[40];
    snprintf(suffix, sizeof suffix, ".tmp.%ld.%02x%02x%02x%02x%02x%02x%02x%02x",
             static_cast<long>(::getpid()), r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
    std::string temp = path + suffix;
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) {
      if (errno == EEXIST) continue;
      return std::string();
    }
    const bool ok = ::fchmod(fd.get(), 0600) == 0 && WriteAll(fd.get(), data, n) &&
                    ::fsync(fd.get()) == 0 && fd.Close();
    if (!ok) {
      ::unlink(temp.c_str());
      return std::string();
    }
    return temp;
  }
  return std::string();
}

}  // namespace

bool RandomBytes(uint8_t* out, size_t n) {
  while (n > 0) {
    const ssize_t got = ::getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool HomeVariable(std::string* home) {
  home->clear();
  const char* env = ::getenv("LABEL_ENGINE_HOME");
  if (env == nullptr || env[0] == '\0') return false;
  home->assign(env);
  return true;
}

bool UserDataHome(std::string* home) {
  home->clear();
  std::string base;
  if (const char* data = ::getenv("XDG_DATA_HOME"); IsAbsolute(data)) {
    base = data;
  } else if (const char* user = ::getenv("HOME"); IsAbsolute(user)) {
    base = std::string(user) + "/.local/share";
  } else {
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || !IsAbsolute(found->pw_dir)) {
      return false;
    }
    base = std::string(found->pw_dir) + "/.local/share";
  }
  home->assign(JoinPath(base, "seclabel"));
  return true;
}

bool ModuleFolder(std::string* folder) {
  folder->clear();
  // Any address inside this module names the module's file.
  Dl_info info{};
  std::string file;
  if (::dladdr(reinterpret_cast<void*>(&ModuleFolder), &info) != 0 && info.dli_fname != nullptr &&
      info.dli_fname[0] != '\0') {
    file = info.dli_fname;
  }
  // The main program (when the engine is linked statically) may be reported
  // by a bare or relative name.
  if (file.find('/') == std::string::npos) file = "/proc/self/exe";
  char resolved[PATH_MAX];
  if (::realpath(file.c_str(), resolved) == nullptr) return false;
  folder->assign(DirectoryOf(resolved));
  return true;
}

bool MakePrivateFolders(const std::string& folder) {
  if (!IsAbsolute(folder.c_str())) return false;
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string prefix = folder.substr(0, slash);
    struct stat st {};
    if (!prefix.empty() && prefix.back() != '/' && ::stat(prefix.c_str(), &st) != 0) {
      if (::mkdir(prefix.c_str(), 0700) == 0) {
        // The umask may have taken the owner's bits; a folder made here is
        // the owner's alone, exactly.
        if (::chmod(prefix.c_str(), 0700) != 0) return false;
      } else if (errno != EEXIST) {
        return false;
      }
    }
    if (slash == std::string::npos) break;
  }
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

void DebugOutput(const char* message) {
  if (message == nullptr) return;
  const char* enabled = ::getenv("SECLABEL_DEBUG");
  if (enabled == nullptr || enabled[0] == '\0') return;
  // Straight to the descriptor, one line: no stdio state is touched.
  std::string line(message);
  line.push_back('\n');
  (void)WriteAll(STDERR_FILENO, reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

std::string JoinPath(const std::string& dir, const char* name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

FileResult ReadSmallFile(const std::string& path, uint8_t* buf, size_t capacity, size_t* length) {
  *length = 0;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT ? FileResult::kNotFound : FileResult::kIoError;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return FileResult::kIoError;
  if (static_cast<unsigned long long>(st.st_size) > capacity) return FileResult::kTooLarge;
  size_t total = 0;
  for (;;) {
    if (total == capacity) {
      // Full: one more byte means the file grew beyond the capacity.
      uint8_t extra;
      const ssize_t r = ::read(fd.get(), &extra, 1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return FileResult::kIoError;
      if (r > 0) return FileResult::kTooLarge;
      break;
    }
    const ssize_t r = ::read(fd.get(), buf + total, capacity - total);
    if (r < 0) {
      if (errno == EINTR) continue;
      return FileResult::kIoError;
    }
    if (r == 0) break;
    total += static_cast<size_t>(r);
  }
  *length = total;
  return FileResult::kOk;
}

FileResult CreateFileIfAbsent(const std::string& path, const uint8_t* data, size_t n) {
  const std::string temp = WriteTemporary(path, data, n);
  if (temp.empty()) return errno == ENOENT ? FileResult::kNotFound : FileResult::kIoError;
  FileResult result = FileResult::kOk;
  if (::link(temp.c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) {
      result = FileResult::kExists;
    } else if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOSYS) {
      // File systems without hard links: rename that refuses to replace.
      if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        result = errno == EEXIST ? FileResult::kExists : FileResult::kIoError;
      }
    } else {
      result = FileResult::kIoError;
    }
  }
  ::unlink(temp.c_str());
  if (result == FileResult::kOk) SyncDirectoryOf(path);
  return result;
}

FileResult ReplaceFile(const std::string& path, const uint8_t* data, size_t n) {
  const std::string temp = WriteTemporary(path, data, n);
  if (temp.empty()) return errno == ENOENT ? FileResult::kNotFound : FileResult::kIoError;
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return FileResult::kIoError;
  }
  SyncDirectoryOf(path);
  return FileResult::kOk;
}

void SecureWipe(void* p, size_t n) {
  if (n != 0) ::explicit_bzero(p, n);
}

}  // namespace labelengine::platform
