// The core library loaded from a folder the way a caller loads it, with its
// three exported functions.
#ifndef SECLABEL_TESTS_CORE_API_LOADED_CORE_H_
#define SECLABEL_TESTS_CORE_API_LOADED_CORE_H_

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "api/seclabel_core.h"

namespace seclabel::testing {

struct LoadedCore {
  explicit LoadedCore(const std::string& libraryPath) {
    handle = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      ADD_FAILURE() << dlerror();
      return;
    }
    create = reinterpret_cast<decltype(create)>(dlsym(handle, "zCreateObject"));
    release = reinterpret_cast<decltype(release)>(dlsym(handle, "zReleaseObject"));
    free = reinterpret_cast<decltype(free)>(dlsym(handle, "freePtr"));
  }
  // The library stays loaded: the engine it loaded is never unloaded either.
  bool ok() const { return create != nullptr && release != nullptr && free != nullptr; }

  void* handle = nullptr;
  IMarkSecLabelCore* (*create)(const char*) = nullptr;
  void (*release)(const char*, IMarkSecLabelCore*) = nullptr;
  void (*free)(void*) = nullptr;
};

inline const std::string kOutDir = SECLABEL_OUT_DIR;
inline const std::string kCoreLibrary = kOutDir + "/libseclabelcore.so";

}  // namespace seclabel::testing

#endif  // SECLABEL_TESTS_CORE_API_LOADED_CORE_H_
