// SPDX-License-Identifier: Apache-2.0
// The configuration file: which file the core object's stored credentials use
// (its one field, configPath), and reading one value from any INI file.
#ifndef SECLABEL_CORE_CONFIG_CONFIG_FILE_H_
#define SECLABEL_CORE_CONFIG_CONFIG_FILE_H_

#include <cstddef>
#include <functional>
#include <string>

namespace seclabel::config {

inline constexpr char kConfigFileName[] = "Tavelin.ini";
inline constexpr char kConfigSection[] = "CONFIG";

// Buffer sizes, zero-filled before each use.
inline constexpr size_t kMessageSize = 1024;      // the "not exist" message
inline constexpr size_t kConfigValueSize = 2048;  // ReadConfigValue
inline constexpr size_t kStoredValueSize = 4096;  // one stored credential

// configPath becomes `path`, unchanged and unchecked. An empty path makes its
// owner derive the default again when it next needs the path.
void setConfigPath(std::string& configPath, const std::string& path);

// configPath becomes the folder of the file `moduleHandle` was loaded from,
// joined with "Tavelin.ini"; a null handle names the calling program, so the
// file is the one beside its executable. When nothing exists there, "File
// <path> is not exist" (cut to 1023 characters) goes to the debugger output;
// the path is kept all the same. Only for a module whose folder cannot be
// found is the path "Tavelin.ini" alone, as the Windows path calls leave it.
void initConfigPath(std::string& configPath, void* moduleHandle);

// Gives the configuration file's path, resolved by its owner (the core
// object, which derives the default on first need). Called only once a step
// needs the file, so a step that fails before never resolves it.
using ConfigPathSource = std::function<std::string()>;

// Copies the value of `key` in `section` of the INI file `file` (at most 2047
// bytes, no terminating zero) into `out` and returns true. A missing file,
// section or key and an empty value give false with `out` untouched, as does
// a null argument.
bool readConfigValue(const char* file, const char* section, const char* key, char* out);

}  // namespace seclabel::config

#endif  // SECLABEL_CORE_CONFIG_CONFIG_FILE_H_
