// Path questions the configuration code asks of the system.
#ifndef SECLABEL_CORE_PLATFORM_PATH_SERVICES_H_
#define SECLABEL_CORE_PLATFORM_PATH_SERVICES_H_

namespace seclabel::platform {

// True when anything (file, folder, device) exists at `path`, as
// PathFileExistsA answers; false for a null or empty path and when the
// system cannot tell.
bool pathExists(const char* path);

}  // namespace seclabel::platform

#endif  // SECLABEL_CORE_PLATFORM_PATH_SERVICES_H_
