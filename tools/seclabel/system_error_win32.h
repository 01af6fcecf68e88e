// SPDX-License-Identifier: Apache-2.0
// The system's own text for a Windows error code, shared by the tool's
// Windows files.
#ifndef SECLABEL_TOOLS_SECLABEL_SYSTEM_ERROR_WIN32_H_
#define SECLABEL_TOOLS_SECLABEL_SYSTEM_ERROR_WIN32_H_

#include <windows.h>

#include <string>

namespace seclabel::tool::system {

// The message Windows gives for `error`, without its closing line break and
// full stop; "error N" when it has none.
std::string reason(DWORD error);

}  // namespace seclabel::tool::system

#endif  // SECLABEL_TOOLS_SECLABEL_SYSTEM_ERROR_WIN32_H_
