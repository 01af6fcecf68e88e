// SPDX-License-Identifier: Apache-2.0
#include <windows.h>
// These need the types windows.h declares.
#include <shlwapi.h>

#include "platform/module.h"

// The image this code is linked into: the DLL itself, or a program that links
// the core statically (then DllMain never runs).
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace seclabel::platform {
namespace {

HMODULE recordedModule = nullptr;

}  // namespace

ModuleHandle ownModule() {
  return recordedModule != nullptr ? recordedModule : reinterpret_cast<HMODULE>(&__ImageBase);
}

bool moduleDirectory(ModuleHandle module, std::string& directory) {
  // A null handle names the calling program's own module, the process's .exe.
  char path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameA(static_cast<HMODULE>(module), path, MAX_PATH);
  // Not a module handle: an address inside a loaded module names it as well.
  HMODULE containing = nullptr;
  if (length == 0 && module != nullptr &&
      GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(module), &containing)) {
    length = GetModuleFileNameA(containing, path, MAX_PATH);
  }
  // A full buffer means the path was cut: longer than 259 characters.
  if (length == 0 || length >= MAX_PATH) return false;
  if (!PathRemoveFileSpecA(path) || path[0] == '\0') return false;
  directory = path;
  if (directory.back() != '\\') directory += '\\';
  return true;
}

}  // namespace seclabel::platform

// Records the library's own handle at process attach, before any other code of
// the library runs; every notification succeeds, and nothing else happens here.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) seclabel::platform::recordedModule = instance;
  return TRUE;
}
