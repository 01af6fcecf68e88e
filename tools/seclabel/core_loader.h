// SPDX-License-Identifier: Apache-2.0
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

// The folder part of a file's path, ending in a path separator.
std::string folderOf(const std::string& file);

// The core library's file name on this platform.
const char* coreLibraryFileName();

// The label engine's file name, which the library loads from its own folder.
const char* engineFileName();

// The 104-byte state of the label engine's streaming SM3, as the engine's
// interface lays it out: owned by the caller, interpreted by the engine
// alone, and copied as plain bytes (a copy carries on from where it was made).
struct Sm3Context {
  uint32_t state[8];
  uint8_t buffer[64];
  uint64_t bitCount;
};
static_assert(sizeof(Sm3Context) == 104, "the engine's SM3 state is 104 bytes");

// The label engine's streaming SM3 (Sm3HashInit, Sm3HashPending,
// Sm3HashFinal), which every engine exports: the digest the library gives
// the content of a protected file.
struct EngineDigest {
  int32_t (*init)(Sm3Context* context, const uint8_t* reserved, uint32_t length) = nullptr;
  int32_t (*pending)(Sm3Context* context, const uint8_t* data, uint32_t length) = nullptr;
  int32_t (*final)(uint8_t* digest, Sm3Context* context) = nullptr;
};

// Resolves the SM3 of the engine in libraryFolder (the one the library
// loads beside itself); the engine stays loaded. False when it cannot.
bool loadEngineDigest(const std::string& libraryFolder, EngineDigest& digest);

// Loads the core library and resolves its exports; it stays loaded for the
// rest of the process. It is looked for beside the program (a build's output
// folder, and every Windows layout), then where an install puts it from the
// program's folder (POSIX: ../lib/<triplet>/seclabel/), then through the
// system's search under its SONAME. `file` becomes the loaded library's own
// file, links resolved. On failure, false and a message naming the places.
bool loadCoreLibrary(const std::string& programFolder, CoreEntryPoints& entries, std::string& file,
                     std::string& error);

// The version the library file carries (POSIX: its name's, libseclabelcore.so.1.2.3;
// Windows: its version resource), "" when it carries none.
std::string libraryFileVersion(const std::string& file);

}  // namespace seclabel::tool

#endif  // SECLABEL_TOOLS_SECLABEL_CORE_LOADER_H_
