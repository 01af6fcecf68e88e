#include <windows.h>
// These need the types windows.h declares.
#include <shlwapi.h>

#include "platform/path_services.h"

namespace seclabel::platform {

bool pathExists(const char* path) {
  return path != nullptr && path[0] != '\0' && PathFileExistsA(path) != FALSE;
}

}  // namespace seclabel::platform
