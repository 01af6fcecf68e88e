#include <sys/stat.h>

#include "platform/path_services.h"

namespace seclabel::platform {

bool pathExists(const char* path) {
  struct stat st {};
  return path != nullptr && path[0] != '\0' && ::stat(path, &st) == 0;
}

}  // namespace seclabel::platform
