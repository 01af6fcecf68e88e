// SPDX-License-Identifier: Apache-2.0
#include <windows.h>

#include "platform/dynamic_library.h"

namespace seclabel::platform {

LibraryHandle loadLibrary(const std::string& path, int32_t& systemError) {
  SetLastError(0);
  HMODULE module = LoadLibraryA(path.c_str());
  // Set only on failure; after a successful load the caller's earlier value remains.
  if (module == nullptr) systemError = static_cast<int32_t>(GetLastError());
  return module;
}

void* findFunction(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace seclabel::platform
