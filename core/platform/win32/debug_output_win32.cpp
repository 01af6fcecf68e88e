// SPDX-License-Identifier: Apache-2.0
#include <windows.h>

#include "platform/debug_output.h"

namespace seclabel::platform {

void writeDebugOutput(const char* message) {
  if (message == nullptr) return;
  OutputDebugStringA(message);
}

}  // namespace seclabel::platform
