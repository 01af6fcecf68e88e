/*
 * Finds the program's folder through /proc/self/exe and loads the core library with dlopen,
 * filling the table of exports that CoreSession calls through.
 */
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "core_loader.h"

namespace seclabel::tool {

std::string programFolder(const char* argv0) {
  std::string path;
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink adds no terminating null and cuts a long path silently, so a result that fills the
  // buffer may be incomplete and argv0 is used instead.
  if (n > 0 && static_cast<size_t>(n) < sizeof buffer) {
    path.assign(buffer, static_cast<size_t>(n));
  } else if (argv0 != nullptr) {
    path = argv0;
  }
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

const char* coreLibraryFileName() { return "libseclabelcore.so"; }

bool loadCoreLibrary(const std::string& path, CoreEntryPoints& entries, std::string& error) {
  void* library = dlopen(path.c_str(), RTLD_NOW);
  if (library == nullptr) {
    const char* why = dlerror();
    error = "cannot load " + path + ": " + (why != nullptr ? why : "unknown error");
    return false;
  }
  entries.create = reinterpret_cast<decltype(&zCreateObject)>(dlsym(library, "zCreateObject"));
  entries.release = reinterpret_cast<decltype(&zReleaseObject)>(dlsym(library, "zReleaseObject"));
  entries.free = reinterpret_cast<decltype(&freePtr)>(dlsym(library, "freePtr"));
  if (entries.create == nullptr || entries.release == nullptr || entries.free == nullptr) {
    error = path + " lacks zCreateObject, zReleaseObject or freePtr";
    dlclose(library);
    // Pointers into a closed library must not stay: CoreSession::core() takes a non-null create as
    // the sign that loading is done.
    entries = {};
    return false;
  }
  return true;
}

}  // namespace seclabel::tool
