// Loading the core library, the one platform-specific part of the tool:
// core_loader_posix.cpp or core_loader_win32.cpp is built behind it.
#ifndef SECLABEL_TOOLS_SECLABEL_CORE_LOADER_H_
#define SECLABEL_TOOLS_SECLABEL_CORE_LOADER_H_

#include <string>

#include "seclabel/seclabel_core.h"

namespace seclabel::tool {

// The three exports of the core library.
struct CoreEntryPoints {
  decltype(&zCreateObject) create = nullptr;
  decltype(&zReleaseObject) release = nullptr;
  decltype(&freePtr) free = nullptr;
};

// The folder of the running program, ending in a path separator; the folder
// part of argv0 when the system cannot tell.
std::string programFolder(const char* argv0);

// The core library's file name on this platform.
const char* coreLibraryFileName();

// Loads the library at path and resolves its exports. The library stays
// loaded for the rest of the process. On failure, false and a message.
bool loadCoreLibrary(const std::string& path, CoreEntryPoints& entries, std::string& error);

}  // namespace seclabel::tool

#endif  // SECLABEL_TOOLS_SECLABEL_CORE_LOADER_H_
