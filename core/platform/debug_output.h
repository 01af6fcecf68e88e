// SPDX-License-Identifier: Apache-2.0
// The debugger output: where the library's two diagnostic messages go.
#ifndef SECLABEL_CORE_PLATFORM_DEBUG_OUTPUT_H_
#define SECLABEL_CORE_PLATFORM_DEBUG_OUTPUT_H_

namespace seclabel::platform {

// Writes `message` (a zero-terminated text) to the debugger output. On Windows
// that is OutputDebugStringA; elsewhere standard error, followed by a line
// break, only while the environment variable SECLABEL_DEBUG is set and not
// empty. Never fails and never throws; a null message writes nothing.
void writeDebugOutput(const char* message);

}  // namespace seclabel::platform

#endif  // SECLABEL_CORE_PLATFORM_DEBUG_OUTPUT_H_
