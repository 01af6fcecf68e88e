// SPDX-License-Identifier: Apache-2.0
// The core library loaded from a folder the way a caller loads it, with its
// three exported functions.
#ifndef SECLABEL_TESTS_CORE_API_LOADED_CORE_H_
#define SECLABEL_TESTS_CORE_API_LOADED_CORE_H_

#include <gtest/gtest.h>

#include <string>

#include "seclabel/seclabel_core.h"
#include "test_platform.h"

namespace seclabel::testing {

struct LoadedCore {
  explicit LoadedCore(const std::string& libraryPath) {
    handle = test_platform::loadLibrary(libraryPath);
    if (handle == nullptr) {
      ADD_FAILURE() << test_platform::lastLoadError();
      return;
    }
    create = reinterpret_cast<decltype(create)>(test_platform::findSymbol(handle, "zCreateObject"));
    release =
        reinterpret_cast<decltype(release)>(test_platform::findSymbol(handle, "zReleaseObject"));
    free = reinterpret_cast<decltype(free)>(test_platform::findSymbol(handle, "freePtr"));
  }
  // The library stays loaded: the engine it loaded is never unloaded either.
  bool ok() const { return create != nullptr && release != nullptr && free != nullptr; }

  void* handle = nullptr;
  IMarkSecLabelCore* (*create)(const char*) = nullptr;
  void (*release)(const char*, IMarkSecLabelCore*) = nullptr;
  void (*free)(void*) = nullptr;
};

inline const std::string kOutDir = SECLABEL_OUT_DIR;
inline const std::string kCoreLibraryFile = SECLABEL_CORE_FILE_NAME;
inline const std::string kCoreLibrary = kOutDir + "/" + kCoreLibraryFile;

}  // namespace seclabel::testing

#endif  // SECLABEL_TESTS_CORE_API_LOADED_CORE_H_
