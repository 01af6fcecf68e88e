// SPDX-License-Identifier: Apache-2.0
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>

#include "core_loader.h"

namespace seclabel::tool {

std::string programFolder(const char* argv0) {
  std::string path;
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n > 0 && static_cast<size_t>(n) < sizeof buffer) {
    path.assign(buffer, static_cast<size_t>(n));
  } else if (argv0 != nullptr) {
    path = argv0;
  }
  return folderOf(path);
}

std::string folderOf(const std::string& file) {
  const size_t slash = file.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : file.substr(0, slash + 1);
}

const char* coreLibraryFileName() { return "libseclabelcore.so"; }

const char* engineFileName() { return "label.so"; }

namespace {

bool resolve(void* library, CoreEntryPoints& entries) {
  entries.create = reinterpret_cast<decltype(&zCreateObject)>(dlsym(library, "zCreateObject"));
  entries.release = reinterpret_cast<decltype(&zReleaseObject)>(dlsym(library, "zReleaseObject"));
  entries.free = reinterpret_cast<decltype(&freePtr)>(dlsym(library, "freePtr"));
  if (entries.create != nullptr && entries.release != nullptr && entries.free != nullptr) {
    return true;
  }
  entries = {};
  return false;
}

// The file a loaded function comes from, links resolved.
std::string realFileOf(void* function, const std::string& fallback) {
  Dl_info info{};
  const char* name =
      dladdr(function, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : fallback.c_str();
  char* resolved = realpath(name, nullptr);
  if (resolved == nullptr) return name;
  std::string file(resolved);
  std::free(resolved);
  return file;
}

}  // namespace

bool loadCoreLibrary(const std::string& programFolder, CoreEntryPoints& entries, std::string& file,
                     std::string& error) {
  const std::string soname =
      std::string(coreLibraryFileName()) + "." + std::to_string(SECLABEL_SOVERSION);
  // A path is tried only when the file is there; the bare SONAME goes to the
  // system's search (LD_LIBRARY_PATH, the system's library folders).
  const std::string candidates[] = {programFolder + coreLibraryFileName(),
                                    programFolder + SECLABEL_INSTALLED_LIBRARY_DIR + soname,
                                    soname};
  std::string tried;
  for (const std::string& candidate : candidates) {
    const bool isPath = candidate.find('/') != std::string::npos;
    if (isPath && access(candidate.c_str(), F_OK) != 0) {
      tried += (tried.empty() ? "" : ", ") + candidate;
      continue;
    }
    void* library = dlopen(candidate.c_str(), RTLD_NOW);
    if (library == nullptr) {
      const char* why = dlerror();
      if (!isPath) {
        tried += (tried.empty() ? "" : ", ") + candidate + " (" + (why != nullptr ? why : "") + ")";
        continue;
      }
      error = "cannot load " + candidate + ": " + (why != nullptr ? why : "unknown error");
      return false;
    }
    if (!resolve(library, entries)) {
      error = candidate + " lacks zCreateObject, zReleaseObject or freePtr";
      dlclose(library);
      return false;
    }
    file = realFileOf(reinterpret_cast<void*>(entries.create), candidate);
    return true;
  }
  error = "the core library is not installed: tried " + tried;
  return false;
}

bool loadEngineDigest(const std::string& libraryFolder, EngineDigest& digest) {
  void* engine = dlopen((libraryFolder + engineFileName()).c_str(), RTLD_NOW);
  if (engine == nullptr) return false;
  digest.init = reinterpret_cast<decltype(digest.init)>(dlsym(engine, "Sm3HashInit"));
  digest.pending = reinterpret_cast<decltype(digest.pending)>(dlsym(engine, "Sm3HashPending"));
  digest.final = reinterpret_cast<decltype(digest.final)>(dlsym(engine, "Sm3HashFinal"));
  if (digest.init != nullptr && digest.pending != nullptr && digest.final != nullptr) return true;
  digest = {};
  dlclose(engine);
  return false;
}

std::string libraryFileVersion(const std::string& file) {
  const std::string marker = ".so.";
  const size_t at = file.rfind(marker);
  if (at == std::string::npos || file.find('/', at) != std::string::npos) return "";
  return file.substr(at + marker.size());
}

}  // namespace seclabel::tool
