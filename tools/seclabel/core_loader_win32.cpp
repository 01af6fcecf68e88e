/*
 * Finds the program's folder with GetModuleFileNameA and loads the core library with LoadLibraryA,
 * filling the table of exports that CoreSession calls through.
 */
#include <windows.h>

#include "core_loader.h"

namespace seclabel::tool {

std::string programFolder(const char* argv0) {
  std::string path;
  char buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  // A path too long for the buffer is cut and the call returns the buffer's size, so n equal to
  // that size falls back to argv0 as well.
  if (n > 0 && n < sizeof buffer) {
    path.assign(buffer, n);
  } else if (argv0 != nullptr) {
    path = argv0;
  }
  // Both separators count, since argv0 may hold either.
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".\\") : path.substr(0, slash + 1);
}

const char* coreLibraryFileName() { return "seclabelcore.dll"; }

bool loadCoreLibrary(const std::string& path, CoreEntryPoints& entries, std::string& error) {
  HMODULE library = LoadLibraryA(path.c_str());
  if (library == nullptr) {
    error = "cannot load " + path + ": error " + std::to_string(GetLastError());
    return false;
  }
  // Through void*, the usual way from a FARPROC to a typed function pointer.
  auto resolve = [&](const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(library, name));
  };
  entries.create = reinterpret_cast<decltype(&zCreateObject)>(resolve("zCreateObject"));
  entries.release = reinterpret_cast<decltype(&zReleaseObject)>(resolve("zReleaseObject"));
  entries.free = reinterpret_cast<decltype(&freePtr)>(resolve("freePtr"));
  // One missing export fails the whole load, so after a return of true the three pointers are
  // non-null.
  if (entries.create == nullptr || entries.release == nullptr || entries.free == nullptr) {
    error = path + " lacks zCreateObject, zReleaseObject or freePtr";
    FreeLibrary(library);
    entries = {};
    return false;
  }
  return true;
}

}  // namespace seclabel::tool
