// SPDX-License-Identifier: Apache-2.0
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "file_system.h"
#include "posix_io/posix_io.h"

namespace seclabel::tool::system {

namespace {

// Callers pass errno at once, before another call can overwrite it.
std::string reason(int error) { return std::strerror(error); }

// Device and inode number together identify a file; an inode number alone repeats across volumes.
FileId idOf(const struct stat& st) {
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool writeAll(int fd, const char* bytes, size_t count, std::string& error) {
  if (posix_io::writeAll(fd, bytes, count)) return true;
  error = reason(errno);
  return false;
}

// Reads standard input to its end, handing each chunk to `take`, which may
// refuse it (false) with its own error.
template <typename Take>
bool readStandardInputChunks(std::string& error, Take take) {
  char chunk[64 * 1024];
  for (;;) {
    // A pipe or terminal may return less than a full chunk, so only a result of 0 counts as the
    // end. A read interrupted by a signal is simply repeated.
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = reason(errno);
      return false;
    }
    if (got == 0) return true;
    if (!take(chunk, static_cast<size_t>(got))) return false;
  }
}

// The umask, read once while the process has one thread.
const mode_t processUmask = [] {
  // The umask can only be read by setting it, so it is swapped and put back at once. The strict
  // 077 applies in between.
  const mode_t mask = ::umask(077);
  ::umask(mask);
  return mask;
}();

// A file on disk without a name, for a spool grown past its memory: made
// unnamed (O_TMPFILE) in the user's temporary folder, or where the file
// system cannot, made private (0600, exclusive) and unlinked at once. -1 on
// failure.
int unnamedDiskFile(std::string& error) {
  const char* variable = ::getenv("TMPDIR");
  const std::string folder = variable != nullptr && variable[0] == '/' ? variable : "/tmp";
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) break;
    const std::string path = folder + "/.seclabel-spool-" + std::to_string(random);
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::unlink(path.c_str());
      return fd;
    }
    if (errno != EEXIST) break;
  }
  error = "no file for standard input in " + folder + ": " + reason(errno);
  return -1;
}

class MemoryFile final : public AnonymousFile {
 public:
  explicit MemoryFile(int fd) : fd_(fd), path_("/proc/self/fd/" + std::to_string(fd)) {}
  ~MemoryFile() override { ::close(fd_); }
  const std::string& path() const override { return path_; }

  bool fillFromStandardInput(std::string& error) override {
    uint64_t held = 0;
    return readStandardInputChunks(error, [&](const char* chunk, size_t count) {
      if (held + count > kSpoolMemoryBytes && !onDisk_ && !moveToDisk(error)) return false;
      held += count;
      return writeAll(fd_, chunk, count, error);
    });
  }

  bool copyToStandardOutput(std::string& error) override {
    char chunk[64 * 1024];
    for (off_t at = 0;;) {
      // pread takes its own position, so the copy starts at byte 0 wherever earlier writes left
      // the descriptor's offset, and does not move it.
      const ssize_t got = ::pread(fd_, chunk, sizeof chunk, at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error = reason(errno);
        return false;
      }
      if (got == 0) return true;
      if (!writeAll(STDOUT_FILENO, chunk, static_cast<size_t>(got), error)) return false;
      at += got;
    }
  }

 private:
  // Copies what the memory holds to a file on disk, which takes its place
  // (and its descriptor number, so that path() stays).
  bool moveToDisk(std::string& error) {
    const int disk = unnamedDiskFile(error);
    if (disk < 0) return false;
    char chunk[64 * 1024];
    bool ok = true;
    for (off_t at = 0; ok;) {
      const ssize_t got = ::pread(fd_, chunk, sizeof chunk, at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (got < 0) error = reason(errno);
        ok = got == 0;
        break;
      }
      ok = writeAll(disk, chunk, static_cast<size_t>(got), error);
      at += got;
    }
    ok = ok && ::dup3(disk, fd_, O_CLOEXEC) == fd_;
    if (!ok && error.empty()) error = reason(errno);
    ::close(disk);
    onDisk_ = ok;
    return ok;
  }

  int fd_;
  std::string path_;
  bool onDisk_ = false;
};

}  // namespace

PathInfo inspect(const std::string& path) {
  PathInfo info;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    info.error = reason(errno);
    return info;
  }
  info.kind = S_ISREG(st.st_mode)   ? Kind::Regular
              : S_ISDIR(st.st_mode) ? Kind::Folder
                                    : Kind::Other;
  info.id = idOf(st);
  info.permissions = static_cast<uint32_t>(st.st_mode & 07777);
  info.size = static_cast<uint64_t>(st.st_size);
  info.changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  info.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return info;
}

bool standardInputId(FileId& id) {
  struct stat st {};
  // A pipe, terminal or closed descriptor gives false and leaves id untouched.
  if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  id = idOf(st);
  return true;
}

bool standardOutputId(FileId& id) {
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  id = idOf(st);
  return true;
}

bool canRead(const std::string& path, std::string& error) {
  if (::access(path.c_str(), R_OK) == 0) return true;
  error = reason(errno);
  return false;
}

bool canCreateIn(const std::string& folder, std::string& error) {
  // Adding an entry to a folder takes both write and search permission.
  if (::access(folder.c_str(), W_OK | X_OK) == 0) return true;
  error = reason(errno);
  return false;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // "/a" gives "/" rather than an empty string, "a/b" gives "a", and "a/" gives "a" with an empty
  // nameOf.
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int64_t freeSpace(const std::string& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return -1;
  // f_bavail counts blocks of f_frsize bytes open to ordinary users: 1000 blocks of 4096 give
  // 4096000.
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

std::string createPrivateFile(const std::string& folder, const std::string& base,
                              std::string& error) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[12];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      error = reason(errno);
      return {};
    }
    std::string suffix;
    // The - 1 leaves out the literal's closing null, so there are 36 characters to pick from: byte
    // 40 gives index 4, "e".
    for (unsigned char r : random) suffix += kLetters[r % (sizeof kLetters - 1)];
    const std::string privateFolder = folder + "/." + base + "." + suffix + ".seclabel-tmp";
    if (::mkdir(privateFolder.c_str(), 0700) != 0) {
      // Only a name already taken is worth another try; any other failure would come back each
      // time.
      if (errno == EEXIST) continue;
      error = reason(errno);
      return {};
    }
    // 0700 and 0600 whatever the umask says.
    ::chmod(privateFolder.c_str(), 0700);
    const std::string path = privateFolder + "/" + base;
    // O_EXCL makes the call fail rather than open a file that is already there, and O_CLOEXEC
    // keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Saved before rmdir, which may change errno.
      error = reason(errno);
      ::rmdir(privateFolder.c_str());
      return {};
    }
    ::fchmod(fd, 0600);
    ::close(fd);
    return path;
  }
  error = "no unique name was found";
  return {};
}

int createUnnamedFile(const std::string& folder, std::string& path) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return -1;  // EOPNOTSUPP, EISDIR on old kernels, ...: a named one instead
  ::fchmod(fd, 0600);     // whatever the umask says
  path = "/proc/self/fd/" + std::to_string(fd);
  // The library and the naming reach it through /proc: without /proc
  // mounted, a named temporary file instead.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    ::close(fd);
    path.clear();
    return -1;
  }
  return fd;
}

bool nameUnnamedFile(int handle, const std::string& to, bool replace, bool flush,
                     std::string& error) {
  if (flush && ::fdatasync(handle) != 0) {
    error = reason(errno);
    return false;
  }
  // Straight from the descriptor where the system allows it (Linux 6.10 and
  // later for the file's own opener, or with CAP_DAC_READ_SEARCH), which
  // spares a walk through /proc; else through /proc, which needs no
  // privilege. A refusal of the first way shows as ENOENT, EPERM or EINVAL,
  // which the second then answers.
  const std::string self = "/proc/self/fd/" + std::to_string(handle);
  auto link = [&](const std::string& name) {
    if (::linkat(handle, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return -1;
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
  };
  if (!replace) {
    if (link(to) == 0) return true;
    error = errno == EEXIST ? std::string("exists") : reason(errno);
    return false;
  }
  // Replacing: a unique name beside `to` first, then renamed over it.
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[12];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) break;
    std::string suffix;
    for (unsigned char r : random) suffix += kLetters[r % (sizeof kLetters - 1)];
    const std::string beside = folderOf(to) + "/." + nameOf(to) + "." + suffix + ".seclabel-tmp";
    if (link(beside) != 0) {
      if (errno == EEXIST) continue;
      break;
    }
    if (::rename(beside.c_str(), to.c_str()) == 0) return true;
    error = reason(errno);
    ::unlink(beside.c_str());
    return false;
  }
  error = reason(errno);
  return false;
}

void closeUnnamedFile(int handle) {
  if (handle >= 0) ::close(handle);
}

void startWritingBack(int handle) {
  if (handle >= 0) (void)::sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool removePrivateFile(const std::string& path) {
  // A file already gone counts as removed. The result is kept before the folder is released, since
  // rmdir succeeds only on an empty folder and may change errno.
  const bool removed = ::unlink(path.c_str()) == 0 || errno == ENOENT;
  releasePrivateFolder(path);
  return removed;
}

void releasePrivateFolder(const std::string& path) { ::rmdir(folderOf(path).c_str()); }

uint32_t bitsLike(uint32_t model) { return model & 0777 & ~static_cast<uint32_t>(processUmask); }

bool setModified(const std::string& path, int64_t modified, std::string& error) {
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(modified / 1000000000);
  times[1].tv_nsec = static_cast<long>(modified % 1000000000);
  // An unnamed file is reached through its /proc link, which is followed.
  const int flags = path.starts_with("/proc/self/fd/") ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::utimensat(AT_FDCWD, path.c_str(), times, flags) == 0) return true;
  error = reason(errno);
  return false;
}

bool setPermissions(const std::string& path, uint32_t permissions, std::string& error) {
  if (::chmod(path.c_str(), static_cast<mode_t>(permissions)) == 0) return true;
  error = reason(errno);
  return false;
}

bool flushFile(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = reason(errno);
    return false;
  }
  const bool ok = ::fdatasync(fd) == 0;
  if (!ok) error = reason(errno);
  ::close(fd);
  return ok;
}

bool flushVolume(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::syncfs(fd) == 0;
  ::close(fd);
  return ok;
}

void flushFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);  // a failure only weakens durability
  ::close(fd);
}

bool moveInto(const std::string& from, const std::string& to, bool replace, std::string& error) {
  if (replace) {
    // rename swaps the name in one step but works only within one file system, which a private
    // folder made beside the target provides.
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    error = reason(errno);
    return false;
  }
  // Neither call replaces a `to` that appeared meanwhile. Where the file
  // system has no exclusive rename, a link fails as well when `to` exists;
  // the temporary name then goes.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // These three codes mean the flag or call is not supported here, so the link below is tried; any
  // other code is a real failure.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    error = errno == EEXIST ? std::string("exists") : reason(errno);
    return false;
  }
  if (::link(from.c_str(), to.c_str()) != 0) {
    error = errno == EEXIST ? std::string("exists") : reason(errno);
    return false;
  }
  ::unlink(from.c_str());
  return true;
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool seekFile(std::FILE* f, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  return ::fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
}

unsigned processorsAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

std::unique_ptr<AnonymousFile> AnonymousFile::create(std::string& error) {
  // The name is only a label and need not be unique. The descriptor passes to MemoryFile, which
  // closes it.
  const int fd = ::memfd_create("seclabel", MFD_CLOEXEC);
  if (fd < 0) {
    error = reason(errno);
    return nullptr;
  }
  return std::make_unique<MemoryFile>(fd);
}

void prepareStandardStreams() {}

bool readStandardInput(std::string& bytes, size_t maxBytes, std::string& error) {
  return readStandardInputChunks(error, [&](const char* chunk, size_t count) {
    // Subtracting avoids an overflowing sum, but needs bytes to hold no more than maxBytes on
    // entry; what it already holds counts. With a limit of 100000 and full chunks of 65536, the
    // second exceeds the 34464 left and is refused, while the first stays in bytes.
    if (count > maxBytes - bytes.size()) {
      error = "more than " + std::to_string(maxBytes) + " bytes";
      return false;
    }
    bytes.append(chunk, count);
    return true;
  });
}

bool writeStandardOutput(const void* bytes, size_t count, std::string& error) {
  return writeAll(STDOUT_FILENO, static_cast<const char*>(bytes), count, error);
}

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool standardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace seclabel::tool::system
