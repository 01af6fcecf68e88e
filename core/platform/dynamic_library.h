// SPDX-License-Identifier: Apache-2.0
// Loading a library by path and finding its functions by name.
#ifndef SECLABEL_CORE_PLATFORM_DYNAMIC_LIBRARY_H_
#define SECLABEL_CORE_PLATFORM_DYNAMIC_LIBRARY_H_

#include <cstdint>
#include <string>

namespace seclabel::platform {

using LibraryHandle = void*;

// Loads the library at `path` (all its symbols bound now) and returns its
// handle, or null. On failure `systemError` receives the system's error code
// for it (GetLastError on Windows, errno elsewhere; 0 when the system gave
// none). The library is never unloaded by this layer: loading the same file
// again returns a handle to the same module.
LibraryHandle loadLibrary(const std::string& path, int32_t& systemError);

// The address of the exported function `name` of `library`, or null when the
// library does not export it or `library` is null.
void* findFunction(LibraryHandle library, const char* name);

}  // namespace seclabel::platform

#endif  // SECLABEL_CORE_PLATFORM_DYNAMIC_LIBRARY_H_
