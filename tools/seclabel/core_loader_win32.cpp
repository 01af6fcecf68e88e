// SPDX-License-Identifier: Apache-2.0
#include <windows.h>

#include <vector>

#include "core_loader.h"

namespace seclabel::tool {

std::string programFolder(const char* argv0) {
  std::string path;
  char buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  if (n > 0 && n < sizeof buffer) {
    path.assign(buffer, n);
  } else if (argv0 != nullptr) {
    path = argv0;
  }
  return folderOf(path);
}

std::string folderOf(const std::string& file) {
  const size_t slash = file.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".\\") : file.substr(0, slash + 1);
}

const char* coreLibraryFileName() { return "seclabelcore.dll"; }

const char* engineFileName() { return "label.dll"; }

bool loadCoreLibrary(const std::string& programFolder, CoreEntryPoints& entries, std::string& file,
                     std::string& error) {
  const std::string path = programFolder + coreLibraryFileName();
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
  if (entries.create == nullptr || entries.release == nullptr || entries.free == nullptr) {
    error = path + " lacks zCreateObject, zReleaseObject or freePtr";
    FreeLibrary(library);
    entries = {};
    return false;
  }
  char loaded[MAX_PATH];
  const DWORD n = GetModuleFileNameA(library, loaded, sizeof loaded);
  file = n > 0 && n < sizeof loaded ? std::string(loaded, n) : path;
  return true;
}

bool loadEngineDigest(const std::string& libraryFolder, EngineDigest& digest) {
  HMODULE engine = LoadLibraryA((libraryFolder + engineFileName()).c_str());
  if (engine == nullptr) return false;
  auto resolve = [&](const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(engine, name));
  };
  digest.init = reinterpret_cast<decltype(digest.init)>(resolve("Sm3HashInit"));
  digest.pending = reinterpret_cast<decltype(digest.pending)>(resolve("Sm3HashPending"));
  digest.final = reinterpret_cast<decltype(digest.final)>(resolve("Sm3HashFinal"));
  if (digest.init != nullptr && digest.pending != nullptr && digest.final != nullptr) return true;
  digest = {};
  FreeLibrary(engine);
  return false;
}

std::string libraryFileVersion(const std::string& file) {
  DWORD unused = 0;
  const DWORD size = GetFileVersionInfoSizeA(file.c_str(), &unused);
  if (size == 0) return "";
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(file.c_str(), 0, size, data.data())) return "";
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) ||
      fixed == nullptr || length < sizeof *fixed) {
    return "";
  }
  return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
         std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(fixed->dwFileVersionLS));
}

}  // namespace seclabel::tool
