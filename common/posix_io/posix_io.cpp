// SPDX-License-Identifier: Apache-2.0
#include "posix_io/posix_io.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace seclabel::posix_io {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    (void)close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool Descriptor::close() noexcept {
  if (fd_ < 0) return true;
  const int rc = ::close(fd_);
  // The number is given up even when the close fails: Linux has released it by then, and a second
  // close could hit a file another thread has just opened.
  fd_ = -1;
  return rc == 0;
}

Descriptor openRetrying(const char* path, int flags, mode_t mode) noexcept {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return Descriptor(fd);
}

bool writeAll(int fd, const void* data, size_t size) noexcept {
  const auto* in = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd, in, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write that returns 0 sets no `errno`, so one is supplied; simply trying again could loop
      // forever.
      if (put == 0) errno = EIO;
      return false;
    }
    in += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

ReadResult readAll(int fd, void* buffer, size_t capacity, size_t* length) noexcept {
  *length = 0;
  auto* out = static_cast<unsigned char*>(buffer);
  size_t total = 0;
  for (;;) {
    // Asking for zero bytes would look like the end of the file, so a full buffer needs its own
    // probe. With a capacity of 4, a 4-byte file makes the probe read nothing and gives Ok; a
    // 5-byte file puts its last byte into `extra` and gives TooLarge.
    if (total == capacity) {
      // Full: one more byte means the file holds more than the capacity.
      unsigned char extra;
      const ssize_t got = ::read(fd, &extra, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return ReadResult::Failed;
      if (got > 0) return ReadResult::TooLarge;
      break;
    }
    const ssize_t got = ::read(fd, out + total, capacity - total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ReadResult::Failed;
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  *length = total;
  return ReadResult::Ok;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // Cutting at position 0 would leave an empty name: "/a" gives "/", while "/a/b" gives "/a".
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool syncFolderOf(const std::string& path) noexcept {
  // Building the folder name allocates, and an exception leaving a noexcept function would end the
  // process.
  try {
    const Descriptor folder =
        openRetrying(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return folder.valid() && ::fsync(folder.get()) == 0;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

namespace {

void stepDone(const AtomicWrite& how, const char* step) {
  if (how.afterStep != nullptr) how.afterStep(step);
}

bool randomBytes(unsigned char* out, size_t size) noexcept {
  while (size > 0) {
    const ssize_t got = ::getrandom(out, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// Creates, fills, flushes and closes a fresh temporary file for `path` and
// stores its name; false, with nothing left behind, on failure.
bool writeTemporary(const void* data, size_t size, const AtomicWrite& how, std::string& temporary) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[8];
    if (!randomBytes(random, sizeof random)) return false;
    temporary = how.temporaryPrefix;
    for (const unsigned char b : random) {
      temporary += kHex[b >> 4];
      temporary += kHex[b & 15];
    }
    temporary += how.temporarySuffix;
    Descriptor file = openRetrying(
        temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, how.createMode);
    if (!file.valid()) {
      if (errno == EEXIST) continue;
      return false;
    }
    stepDone(how, "created");
    bool ok =
        (!how.setMode || ::fchmod(file.get(), how.mode) == 0) && writeAll(file.get(), data, size);
    if (ok) stepDone(how, "written");
    ok = ok && ::fsync(file.get()) == 0;
    if (ok) stepDone(how, "flushed");
    const int failure = errno;
    if (!file.close() || !ok) {
      ::unlink(temporary.c_str());
      errno = ok ? EIO : failure;
      return false;
    }
    stepDone(how, "closed");
    return true;
  }
  errno = EEXIST;
  return false;
}

// Links `temporary` to `path` without replacing a file there.
// Sets `renamed` when the temporary name itself became `path`.
WriteResult linkWithoutReplacing(const std::string& temporary, const std::string& path,
                                 bool& renamed) {
  // link fails when the name exists, so the check and the creation are one step and no other
  // process can slip in between.
  if (::link(temporary.c_str(), path.c_str()) == 0) return WriteResult::Ok;
  if (errno == EEXIST) return WriteResult::Exists;
  // These errors can mean that links are not supported here, which is worth a second way. Others,
  // such as a missing folder, are final.
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS) {
    return WriteResult::Failed;
  }
  // File systems without hard links: a rename that refuses to replace.
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
    renamed = true;
    return WriteResult::Ok;
  }
  return errno == EEXIST ? WriteResult::Exists : WriteResult::Failed;
}

}  // namespace

WriteResult writeFileAtomically(const std::string& path, const void* data, size_t size,
                                const AtomicWrite& how) noexcept {
  try {
    std::string temporary;
    if (!writeTemporary(data, size, how, temporary)) {
      return errno == ENOENT ? WriteResult::NotFound : WriteResult::Failed;
    }
    WriteResult result = WriteResult::Ok;
    bool renamed = false;
    if (how.existing == Existing::Keep) {
      result = linkWithoutReplacing(temporary, path, renamed);
    } else if (::rename(temporary.c_str(), path.c_str()) == 0) {
      renamed = true;
    } else {
      result = WriteResult::Failed;
    }
    const int failure = errno;
    // A link leaves both names on the file; a failure leaves the temporary one.
    if (!renamed) (void)::unlink(temporary.c_str());
    if (result == WriteResult::Ok) {
      stepDone(how, "in place");
      (void)syncFolderOf(path);
      stepDone(how, "folder flushed");
    } else {
      errno = failure;
    }
    return result;
  } catch (const std::bad_alloc&) {
    return WriteResult::Failed;
  }
}

}  // namespace seclabel::posix_io
