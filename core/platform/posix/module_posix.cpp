// SPDX-License-Identifier: Apache-2.0
#include <dlfcn.h>
#include <link.h>

#include <cstdlib>

#include "platform/module.h"

namespace seclabel::platform {
namespace {

// Any address inside this library identifies it; the variable's own address is
// recorded by the constructor below, before any other code of the library runs.
ModuleHandle recordedModule = nullptr;

// The module's file, absolute, with every link resolved. A relative load path
// is resolved against the current folder, so this library's own path is
// resolved once, at load, before a caller can change that folder.
bool modulePath(ModuleHandle module, std::string& path);

std::string& ownModulePath() {
  static std::string path;
  return path;
}

__attribute__((constructor)) void recordOwnModule() {
  recordedModule = reinterpret_cast<ModuleHandle>(&recordedModule);
  if (!modulePath(recordedModule, ownModulePath())) ownModulePath().clear();
}

// A handle from dlopen is, with glibc, the module's link_map entry. Accept it
// only when it is one of the entries of the process's list, so that an
// arbitrary pointer is never dereferenced.
const link_map* loadedModuleEntry(ModuleHandle handle) {
  void* self = dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD);
  if (self == nullptr) return nullptr;
  link_map* entry = nullptr;
  if (dlinfo(self, RTLD_DI_LINKMAP, &entry) != 0) entry = nullptr;
  dlclose(self);
  while (entry != nullptr && entry->l_prev != nullptr) entry = entry->l_prev;
  for (; entry != nullptr; entry = entry->l_next) {
    if (static_cast<const void*>(entry) == handle) return entry;
  }
  return nullptr;
}

// The program's own file, with every link resolved; the kernel names it
// absolutely, whatever the current folder.
bool programPath(std::string& path) {
  char* resolved = realpath("/proc/self/exe", nullptr);
  if (resolved == nullptr) return false;
  path = resolved;
  std::free(resolved);
  return true;
}

bool modulePath(ModuleHandle module, std::string& path) {
  if (module == nullptr) return programPath(path);
  const char* file = nullptr;
  Dl_info info{};
  if (dladdr(module, &info) != 0 && info.dli_fname != nullptr) {
    file = info.dli_fname;
  } else if (const link_map* entry = loadedModuleEntry(module); entry != nullptr) {
    file = entry->l_name;
  }
  if (file == nullptr || file[0] == '\0') return false;
  // The module's own file, every link resolved: a library reached through a
  // link in the system's library folder lives, with its engine, elsewhere.
  char* absolute = realpath(file, nullptr);
  if (absolute == nullptr) return false;
  path = absolute;
  std::free(absolute);
  return true;
}

}  // namespace

ModuleHandle ownModule() { return recordedModule; }

bool moduleDirectory(ModuleHandle module, std::string& directory) {
  std::string path;
  if (module != nullptr && module == recordedModule && !ownModulePath().empty()) {
    path = ownModulePath();
  } else if (!modulePath(module, path)) {
    return false;
  }
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  directory = path.substr(0, slash + 1);
  return true;
}

}  // namespace seclabel::platform
