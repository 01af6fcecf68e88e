// SPDX-License-Identifier: Apache-2.0
// The library's own module and the folder a module was loaded from.
#ifndef SECLABEL_CORE_PLATFORM_MODULE_H_
#define SECLABEL_CORE_PLATFORM_MODULE_H_

#include <string>

namespace seclabel::platform {

// A loaded module: its handle (an HMODULE on Windows, a handle of the
// system's library loader elsewhere) or any address inside it.
using ModuleHandle = void*;

// The handle of this library's own module, recorded when the library was
// attached to the process, before any other code of the library ran. Never
// null once the library is loaded.
ModuleHandle ownModule();

// Stores in `directory` the folder of the file `module` was loaded from,
// ending in the path separator, and returns true. Elsewhere than on Windows
// the file's links are resolved first: the folder is that of the module's
// real file, where its companions (the engine) lie. A null `module` names the
// calling program: the folder is that of the process's own executable file
// (GetModuleFileNameA with a null handle on Windows; elsewhere the resolved
// /proc/self/exe). Returns false, with `directory` untouched, when the module
// is unknown or its path cannot be read (on Windows, a path longer than 259
// characters; elsewhere, a system without /proc or a program file that is
// gone).
bool moduleDirectory(ModuleHandle module, std::string& directory);

}  // namespace seclabel::platform

#endif  // SECLABEL_CORE_PLATFORM_MODULE_H_
