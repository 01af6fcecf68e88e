// SPDX-License-Identifier: Apache-2.0
// Path questions the library asks of the system.
#ifndef SECLABEL_CORE_PLATFORM_PATH_SERVICES_H_
#define SECLABEL_CORE_PLATFORM_PATH_SERVICES_H_

#include <string>

namespace seclabel::platform {

// True when anything (file, folder, device) exists at `path`, as
// PathFileExistsA answers; false for a null or empty path and when the
// system cannot tell.
bool pathExists(const char* path);

// The calling user's own folder for what the library keeps between calls
// (the records of interrupted rewrites): POSIX
// ${XDG_STATE_HOME:-$HOME/.local/state}/seclabel, Windows the local
// application data folder's seclabel. With `create`, made (owner access only)
// when missing. False when it cannot be found (or made), or when anyone but
// the user could change what it holds.
bool userStateFolder(std::string& folder, bool create);

}  // namespace seclabel::platform

#endif  // SECLABEL_CORE_PLATFORM_PATH_SERVICES_H_
