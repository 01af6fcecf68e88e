// SPDX-License-Identifier: Apache-2.0
// The calling user's own folders, as the POSIX implementations find them.
#ifndef SECLABEL_CORE_PLATFORM_POSIX_USER_FOLDERS_H_
#define SECLABEL_CORE_PLATFORM_POSIX_USER_FOLDERS_H_

#include <string>

namespace seclabel::platform::posix {

// ${<variable>:-$HOME/<underHome>}: the base folder that the environment
// variable names when it holds an absolute path, else `underHome` below the
// home folder ($HOME, or the password database's home when HOME is not an
// absolute path). False when neither can be found.
bool userBaseFolder(const char* variable, const char* underHome, std::string& folder);

// Creates each missing folder of the absolute `path`, 0700. True when `path`
// is then a folder.
bool makeFolders(const std::string& path);

// True when `folder` is a folder of the calling user that no one else can
// change.
bool isPrivateFolder(const std::string& folder);

}  // namespace seclabel::platform::posix

#endif  // SECLABEL_CORE_PLATFORM_POSIX_USER_FOLDERS_H_
