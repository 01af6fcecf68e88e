// SPDX-License-Identifier: Apache-2.0
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>

#include "test_platform.h"

namespace seclabel::test_platform {

const char kSeparator = '/';
const int kMissingLibraryError = ENOENT;
const bool kLongModulePaths = true;
const bool kUserKeyFile = true;

void* loadLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

std::string lastLoadError() {
  const char* error = dlerror();
  return error != nullptr ? error : "";
}

void unloadLibrary(void* library) {
  if (library != nullptr) dlclose(library);
}

void* findSymbol(void* library, const char* name) { return dlsym(library, name); }

bool setEnvironment(const char* name, const char* value) {
  return (value != nullptr ? setenv(name, value, 1) : unsetenv(name)) == 0;
}

std::string makeTempFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the six X's in place, so `pattern` holds the real folder name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) return std::string();
  return pattern;
}

std::string executableDirectory() {
  char buffer[PATH_MAX] = {};
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  const std::string path(buffer, length > 0 ? static_cast<size_t>(length) : 0);
  // After a failed readlink the path is empty and rfind gives npos; npos + 1 wraps to 0, so the
  // result is empty too.
  return path.substr(0, path.rfind('/') + 1);
}

std::string systemPath(const std::string& path) { return path; }

std::string anyLengthPath(const std::string& path) { return path; }

std::string bareProfileFile(const std::string& name) {
  return (std::filesystem::current_path() / name).string();
}

bool isOwnerOnly(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600;
}

bool isOwnerOnlyFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0700;
}

bool giveToAnotherUser(const std::string& path) {
  constexpr uid_t kNobody = 65534;
  return ::geteuid() == 0 && ::chown(path.c_str(), kNobody, kNobody) == 0;
}

bool hasDefaultAccess(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // umask can be read only by setting it, so the old mask goes straight back. A mask of 022 makes
  // 0644 the expected mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return (st.st_mode & 0777) == (0666 & ~mask);
}

DiagnosticCapture::DiagnosticCapture() {
  fflush(stderr);
  FILE* file = tmpfile();
  if (file == nullptr) return;
  // The duplicate keeps the temporary file open after fclose.
  capture_ = dup(fileno(file));
  fclose(file);
  saved_ = dup(STDERR_FILENO);
  dup2(capture_, STDERR_FILENO);
}

DiagnosticCapture::~DiagnosticCapture() { finish(); }

std::string DiagnosticCapture::finish() {
  std::string text;
  if (saved_ < 0) return text;
  // Text still buffered must reach the capture file before descriptor 2 is switched back.
  fflush(stderr);
  dup2(saved_, STDERR_FILENO);
  close(saved_);
  saved_ = -1;
  char buffer[4096];
  off_t offset = 0;
  // capture_ shares its file offset with the descriptor written through, which stands at the end;
  // pread starts from 0 regardless.
  for (ssize_t got; (got = pread(capture_, buffer, sizeof buffer, offset)) > 0; offset += got) {
    text.append(buffer, static_cast<size_t>(got));
  }
  close(capture_);
  capture_ = -1;
  return text;
}

}  // namespace seclabel::test_platform
