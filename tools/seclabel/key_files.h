// SPDX-License-Identifier: Apache-2.0
// The system's services for the engine's key files: the per-user folder the
// engine keeps them in, private folders, and writing a file durably.
// key_files_posix.cpp or key_files_win32.cpp is built behind it. Functions
// that can fail return false and put the system's reason in `error`.
#ifndef SECLABEL_TOOLS_SECLABEL_KEY_FILES_H_
#define SECLABEL_TOOLS_SECLABEL_KEY_FILES_H_

#include <cstddef>
#include <string>

namespace seclabel::tool::system {

// '/' on POSIX, '\\' on Windows.
extern const char kPathSeparator;

// The per-user folder the engine keeps its keys in when LABEL_ENGINE_HOME is
// not set, named as the engine names it. POSIX: ${XDG_DATA_HOME}/seclabel
// when XDG_DATA_HOME is absolute, else .local/share/seclabel in $HOME when it
// is absolute, else in the password database's home folder. Windows:
// %LOCALAPPDATA%\seclabel, else in the system's local application data
// folder. Empty when no folder can be named.
std::string userKeyFolder();

// The per-user folder of the tool's own configuration file, used when the
// one beside the core library cannot be written. POSIX:
// ${XDG_CONFIG_HOME}/seclabel when XDG_CONFIG_HOME is absolute, else
// .config/seclabel in $HOME or in the password database's home folder.
// Windows: %APPDATA%\seclabel, else in the system's roaming application data
// folder. Empty when no folder can be named.
std::string userConfigFolder();

// Makes folder, which must not exist ("exists" otherwise), open to its owner
// alone: 0700 whatever the umask (on Windows, the access its parent gives).
bool makePrivateFolder(const std::string& folder, std::string& error);

// Makes folder and each missing folder above it, every new one as
// makePrivateFolder makes it; an existing folder is left as it is.
bool makePrivateFolders(const std::string& folder, std::string& error);

// Replaces the content of the existing file path with bytes and flushes it
// to the disk before returning.
bool writeDurably(const std::string& path, const void* bytes, size_t count, std::string& error);

// Flushes the folder's entries to the disk, so that a file moved into it
// stays there (nothing to do on Windows).
void syncFolder(const std::string& folder);

// Whether path is open to its owner alone: POSIX permission bits without
// group or other bits. On Windows a file's access follows its folder's, which
// the tool does not change: true.
bool ownerOnly(const std::string& path);

}  // namespace seclabel::tool::system

#endif  // SECLABEL_TOOLS_SECLABEL_KEY_FILES_H_
