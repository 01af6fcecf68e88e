// SPDX-License-Identifier: Apache-2.0
// POSIX implementation of the engine's platform seam (see platform.h).
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform.h"
#include "posix_io/posix_io.h"

namespace labelengine::platform {
namespace {

using seclabel::posix_io::Descriptor;
using seclabel::posix_io::openRetrying;

std::atomic<StepHook> g_stepHook{nullptr};

void StepDone(const char* step) {
  if (const StepHook hook = g_stepHook.load()) hook(step);
}

// Accepts null, so the result of getenv can be passed straight in; an empty string is not absolute
// either.
bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// The file operations' temporary files: the target's name, the process and
// random digits, in the target's folder.
seclabel::posix_io::AtomicWrite OwnerOnlyWrite(const std::string& path,
                                               seclabel::posix_io::Existing existing) {
  seclabel::posix_io::AtomicWrite how;
  how.temporaryPrefix = path + ".tmp." + std::to_string(static_cast<long>(::getpid())) + ".";
  how.createMode = 0600;
  how.setMode = true;  // whatever the umask
  how.mode = 0600;
  how.existing = existing;
  how.afterStep = g_stepHook.load();
  return how;
}

// Any result without a case of its own becomes kIoError, so a new WriteResult value is reported as
// a failure until it is mapped here.
FileResult FromWrite(seclabel::posix_io::WriteResult result) {
  switch (result) {
    case seclabel::posix_io::WriteResult::Ok:
      return FileResult::kOk;
    case seclabel::posix_io::WriteResult::Exists:
      return FileResult::kExists;
    case seclabel::posix_io::WriteResult::NotFound:
      return FileResult::kNotFound;
    default:
      return FileResult::kIoError;
  }
}

}  // namespace

bool RandomBytes(uint8_t* out, size_t n) {
  while (n > 0) {
    // getrandom may deliver fewer bytes than asked, so the loop moves on by what it got. An
    // interrupted call has delivered nothing and is simply repeated.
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
    // sysconf gives -1 when the system names no limit, hence the fallback size. The strings in
    // entry point into buffer, so buffer must outlive the last use of pw_dir.
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with found null when the user has no entry, so both are tested. A
    // record too big for buffer gives an error code and ends in false.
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
  // dladdr returns nonzero on success, unlike most calls here.
  if (::dladdr(reinterpret_cast<void*>(&ModuleFolder), &info) != 0 && info.dli_fname != nullptr &&
      info.dli_fname[0] != '\0') {
    file = info.dli_fname;
  }
  // The main program (when the engine is linked statically) may be reported
  // by a bare or relative name.
  if (file.find('/') == std::string::npos) file = "/proc/self/exe";
  char resolved[PATH_MAX];
  // Resolves links and relative names, so the folder is where the module file really lies and not
  // where a link to it stands.
  if (::realpath(file.c_str(), resolved) == nullptr) return false;
  folder->assign(seclabel::posix_io::folderOf(resolved));
  return true;
}

bool MakePrivateFolders(const std::string& folder) {
  // The umask may have taken the owner's bits; a folder made here is the owner's alone, exactly.
  return IsAbsolute(folder.c_str()) &&
         seclabel::posix_io::makePrivateFolders(folder, seclabel::posix_io::FolderMode::Exact) == 0;
}

bool PathExists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, which is why a dangling one counts as present. ENOTDIR means that
  // something above the name is not a folder, so nothing can be there.
  return ::lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

void DebugOutput(const char* message) {
  if (message == nullptr) return;
  const char* enabled = ::getenv("SECLABEL_DEBUG");
  if (enabled == nullptr || enabled[0] == '\0') return;
  // Straight to the descriptor, one line: no stdio state is touched.
  std::string line(message);
  // Added to the copy so that text and line break go out in one write request.
  line.push_back('\n');
  (void)seclabel::posix_io::writeAll(STDERR_FILENO, line.data(), line.size());
}

std::string JoinPath(const std::string& dir, const char* name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

FileResult ReadSmallFile(const std::string& path, uint8_t* buf, size_t capacity, size_t* length) {
  *length = 0;
  // O_CLOEXEC keeps the descriptor from being inherited by programs this process starts.
  const Descriptor fd = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (!fd.valid()) return errno == ENOENT ? FileResult::kNotFound : FileResult::kIoError;
  struct stat st {};
  // Asks about the open descriptor, not the path, so the answer holds for the file being read even
  // if the name is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return FileResult::kIoError;
  // An early answer only: the file may still grow after this, so readAll's own TooLarge result is
  // needed too.
  if (static_cast<unsigned long long>(st.st_size) > capacity) return FileResult::kTooLarge;
  switch (seclabel::posix_io::readAll(fd.get(), buf, capacity, length)) {
    case seclabel::posix_io::ReadResult::Ok:
      return FileResult::kOk;
    case seclabel::posix_io::ReadResult::TooLarge:
      return FileResult::kTooLarge;
    default:
      return FileResult::kIoError;
  }
}

bool StampFile(const std::string& path, int64_t settleNanoseconds, FileStamp* stamp) {
  *stamp = FileStamp{};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  constexpr int64_t kBillion = 1'000'000'000;
  stamp->device = static_cast<uint64_t>(st.st_dev);
  stamp->file = static_cast<uint64_t>(st.st_ino);
  stamp->size = static_cast<uint64_t>(st.st_size);
  stamp->modified = static_cast<int64_t>(st.st_mtim.tv_sec) * kBillion + st.st_mtim.tv_nsec;
  stamp->changed = static_cast<int64_t>(st.st_ctim.tv_sec) * kBillion + st.st_ctim.tv_nsec;
  struct timespec now {};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return true;  // never settled
  const int64_t nowNanoseconds = static_cast<int64_t>(now.tv_sec) * kBillion + now.tv_nsec;
  stamp->settled = nowNanoseconds - stamp->changed >= settleNanoseconds;
  return true;
}

// Existing::Keep is what makes a taken name come back as kExists; ReplaceFile differs in this
// setting alone.
FileResult CreateFileIfAbsent(const std::string& path, const uint8_t* data, size_t n) {
  return FromWrite(seclabel::posix_io::writeFileAtomically(
      path, data, n, OwnerOnlyWrite(path, seclabel::posix_io::Existing::Keep)));
}

FileResult ReplaceFile(const std::string& path, const uint8_t* data, size_t n) {
  return FromWrite(seclabel::posix_io::writeFileAtomically(
      path, data, n, OwnerOnlyWrite(path, seclabel::posix_io::Existing::Replace)));
}

void FileLock::Release() {
  if (handle_ == kNone) return;
  // Closing the only descriptor of the open file lets go of its lock.
  (void)::close(static_cast<int>(handle_));
  handle_ = kNone;
}

FileResult LockExclusive(const std::string& path, uint32_t waitMilliseconds, FileLock* lock) {
  lock->Release();
  // The FileLock owns the descriptor from here on: every failure below
  // closes it through Release().
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENOENT ? FileResult::kNotFound : FileResult::kIoError;
  lock->handle_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    lock->Release();
    return FileResult::kIoError;
  }
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  whole.l_len = 0;  // to the end, however long
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &whole) == 0) break;
    const int error = errno;
    if (error == EINTR) continue;
    const auto now = std::chrono::steady_clock::now();
    if ((error != EAGAIN && error != EACCES) || now >= deadline) {
      lock->Release();
      return FileResult::kIoError;
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
  StepDone("locked");
  return FileResult::kOk;
}

void SetStepHook(StepHook hook) { g_stepHook.store(hook); }

}  // namespace labelengine::platform
