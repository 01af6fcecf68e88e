// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include "platform/profile.h"
#include "platform/profile_rules.h"
#include "posix_io/posix_io.h"
#include "secret/secret.h"

namespace seclabel::platform {
namespace {

using posix_io::Descriptor;
using profile_rules::trim;
using profile_rules::trimRight;
using WipedText = common::Secret<std::string>;

enum class Load { Loaded, Missing, Failed };

// Room for a file that grows between its size being read and its end.
constexpr size_t kReadSlack = 8192;

// Reads the whole regular file open at `fd`, at most kMaxProfileFileSize
// bytes.
Load loadFrom(int fd, WipedText& text, struct stat& st) {
  Load result = Load::Failed;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) <= kMaxProfileFileSize) {
    // The file may grow while it is read: the bound is checked on what
    // arrives. A file that outgrows the buffer is read again from its start
    // into a larger one, up to the bound; every buffer is wiped when it goes.
    size_t capacity =
        std::min<size_t>(static_cast<size_t>(st.st_size) + kReadSlack, kMaxProfileFileSize);
    for (;;) {
      WipedText buffer;
      buffer.bytes.resize(capacity);
      if (::lseek(fd, 0, SEEK_SET) != 0) break;
      size_t length = 0;
      const posix_io::ReadResult read = posix_io::readAll(fd, buffer.data(), capacity, &length);
      if (read == posix_io::ReadResult::Ok) {
        buffer.bytes.resize(length);
        text = std::move(buffer);
        result = Load::Loaded;
        break;
      }
      if (read == posix_io::ReadResult::Failed || capacity == kMaxProfileFileSize) break;
      capacity = std::min<size_t>(capacity * 2, kMaxProfileFileSize);
    }
  }
  if (result != Load::Loaded) text.wipe();
  return result;
}

Load loadFile(const char* path, WipedText& text, struct stat& st) {
  // A FIFO must not block the open.
  const Descriptor file = posix_io::openRetrying(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (!file.valid()) return errno == ENOENT ? Load::Missing : Load::Failed;
  return loadFrom(file.get(), text, st);
}

// Takes the write lock of the whole file open at `fd` (an open-file-
// description lock: two descriptions exclude each other, within one process
// as between two), waiting until `deadline` in short growing pauses.
bool lockWhole(int fd, std::chrono::steady_clock::time_point deadline) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  whole.l_len = 0;
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &whole) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
}

// Whether `path` still names the file open at `fd`: another writer's rename
// gives the name to a new file, and a lock on the replaced one guards nothing.
bool stillNamed(int fd, const std::string& path) {
  struct stat opened {
  }, named{};
  return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Writes `content` to a new file in the folder of `target` and renames it over
// `target`, or, for a new file (`existing` null), links it to the name only
// if no file has it. `existing` is the replaced file's status.
posix_io::WriteResult replaceFile(const std::string& target, std::string_view content,
                                  const struct stat* existing) {
  posix_io::AtomicWrite how;
  how.temporaryPrefix = posix_io::folderOf(target) + "/.seclabel-";
  how.temporarySuffix = ".tmp";
  // A new file gets the umask's permissions; a replaced one gets its
  // predecessor's, set before any other process can see the name.
  how.createMode = existing != nullptr ? 0600 : 0666;
  how.setMode = existing != nullptr;
  how.mode = existing != nullptr ? existing->st_mode & 07777 : 0;
  how.existing = existing != nullptr ? posix_io::Existing::Replace : posix_io::Existing::Keep;
  return posix_io::writeFileAtomically(target, content.data(), content.size(), how);
}

// Every entry is checked before the file is read; the entries are applied one
// after the other to the text in memory, and the result replaces the file once.
bool writeProfileStringsImpl(const char* sectionText, std::span<const ProfileEntry> entries,
                             const char* path) {
  const std::string_view section = trim(sectionText);
  if (!profile_rules::validEntries(section, entries)) return false;

  std::string target = path;
  struct stat linkStatus {};
  if (::lstat(path, &linkStatus) == 0 && S_ISLNK(linkStatus.st_mode)) {
    char* resolved = ::realpath(path, nullptr);
    if (resolved == nullptr) return false;
    target = resolved;
    std::free(resolved);
  }

  // Each read-modify-write of the file holds the write lock of the file
  // itself, so that writers in other processes never lose each other's
  // values. The lock is taken on the file the name gives, then checked to be
  // still the named one (a writer before may have renamed its new file over
  // it); the new content is renamed over it while the lock is held. A file
  // that does not exist yet is created without replacing: of two creators,
  // the second finds the first one's file and starts again under its lock.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kProfileLockWaitMilliseconds);
  for (;;) {
    // Opened for writing: a file the caller may not write is refused here.
    const Descriptor file =
        posix_io::openRetrying(target.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    WipedText current;
    struct stat status {};
    if (file.valid()) {
      if (!lockWhole(file.get(), deadline)) return false;
      if (!stillNamed(file.get(), target)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        continue;
      }
      if (loadFrom(file.get(), current, status) != Load::Loaded) return false;
    } else if (errno != ENOENT) {
      return false;
    }
    WipedText updated;
    if (!profile_rules::setEntries(current.bytes, section, entries, updated.bytes)) return false;
    if (updated.size() > kMaxProfileFileSize) return false;
    const posix_io::WriteResult written =
        replaceFile(target, updated.bytes, file.valid() ? &status : nullptr);
    if (written != posix_io::WriteResult::Exists) return written == posix_io::WriteResult::Ok;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

}  // namespace

uint32_t readProfileString(const char* section, const char* key, const char* defaultText, char* out,
                           uint32_t size, const char* path) {
  if (out == nullptr || size == 0) return 0;
  try {
    std::string_view result = trimRight(defaultText != nullptr ? defaultText : "");
    WipedText file;
    struct stat status {};
    if (section != nullptr && key != nullptr && path != nullptr && path[0] != '\0' &&
        loadFile(path, file, status) == Load::Loaded) {
      if (const auto value = profile_rules::findValue(file.bytes, trim(section), trim(key))) {
        result = *value;
      }
    }
    const size_t count = std::min<size_t>(result.size(), size - 1);
    std::memcpy(out, result.data(), count);
    out[count] = '\0';
    return static_cast<uint32_t>(count);
  } catch (const std::bad_alloc&) {
    out[0] = '\0';
    return 0;
  }
}

bool writeProfileString(const char* section, const char* key, const char* value, const char* path) {
  if (key == nullptr || value == nullptr) return false;
  const ProfileEntry entry{key, value};
  return writeProfileStrings(section, std::span<const ProfileEntry>(&entry, 1), path);
}

bool writeProfileStrings(const char* section, std::span<const ProfileEntry> entries,
                         const char* path) {
  if (section == nullptr || entries.empty() || path == nullptr || path[0] == '\0') return false;
  try {
    // Each write reads the whole file and replaces it. Writes of this process
    // run one at a time, as the system's own calls do on Windows, so threads
    // setting different keys of one file never lose each other's value.
    static constinit std::mutex writeLock;
    const std::lock_guard<std::mutex> lock(writeLock);
    return writeProfileStringsImpl(section, entries, path);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace seclabel::platform
