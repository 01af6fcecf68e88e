// SPDX-License-Identifier: Apache-2.0
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dynamic_library.h"

namespace seclabel::platform {

LibraryHandle loadLibrary(const std::string& path, int32_t& systemError) {
  errno = 0;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlopen reports through dlerror and leaves errno unreliable: take the
    // cause from the file itself (ENOENT, EACCES, ...), and ENOEXEC for a
    // file that is there but is no loadable library.
    (void)dlerror();
    systemError = ::access(path.c_str(), R_OK) != 0 ? errno : ENOEXEC;
  }
  return handle;
}

void* findFunction(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return dlsym(library, name);
}

}  // namespace seclabel::platform
