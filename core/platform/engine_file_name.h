// SPDX-License-Identifier: Apache-2.0
// The label engine's file name, which differs per platform.
#ifndef SECLABEL_CORE_PLATFORM_ENGINE_FILE_NAME_H_
#define SECLABEL_CORE_PLATFORM_ENGINE_FILE_NAME_H_

namespace seclabel::platform {

#if defined(_WIN32)
inline constexpr char kEngineFileName[] = "label.dll";
#else
inline constexpr char kEngineFileName[] = "label.so";
#endif

}  // namespace seclabel::platform

#endif  // SECLABEL_CORE_PLATFORM_ENGINE_FILE_NAME_H_
