// SPDX-License-Identifier: Apache-2.0
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/debug_output.h"

namespace seclabel::platform {

void writeDebugOutput(const char* message) {
  if (message == nullptr) return;
  const char* enabled = std::getenv("SECLABEL_DEBUG");
  if (enabled == nullptr || enabled[0] == '\0') return;
  // One write per part, straight to the descriptor: no stdio state is touched.
  size_t length = std::strlen(message);
  while (length > 0) {
    ssize_t written = ::write(STDERR_FILENO, message, length);
    if (written <= 0) return;
    message += written;
    length -= static_cast<size_t>(written);
  }
  (void)!::write(STDERR_FILENO, "\n", 1);
}

}  // namespace seclabel::platform
