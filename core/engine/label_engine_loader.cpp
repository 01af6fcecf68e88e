// SPDX-License-Identifier: Apache-2.0
#include <label_functions.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "engine/label_engine_api.h"
#include "platform/debug_output.h"
#include "platform/dynamic_library.h"
#include "platform/engine_file_name.h"
#include "platform/module.h"

namespace seclabel::engine {

constinit LabelEngineApi labelEngineApi{};
const char* const kLabelEngineFileName = platform::kEngineFileName;

namespace {

// Loads run one at a time: concurrent constructions then publish their
// (identical) addresses one after another rather than interleaved.
std::mutex& loaderLock() {
  static std::mutex lock;
  return lock;
}

template <typename Fn>
void resolve(platform::LibraryHandle library, const char* name, EngineEntry<Fn>& entry) {
  entry = reinterpret_cast<Fn>(platform::findFunction(library, name));
}

}  // namespace

bool loadLabelEngine() {
  const std::lock_guard<std::mutex> lock(loaderLock());

  // Only the engine beside this library is ever loaded: without a folder the
  // system would search its library path, so an unknown folder is a failure.
  std::string path;
  const bool located = platform::moduleDirectory(platform::ownModule(), path);
  if (!located) path.clear();
  path += kLabelEngineFileName;

  int32_t systemError = 0;
  platform::LibraryHandle library = located ? platform::loadLibrary(path, systemError) : nullptr;
  if (library == nullptr) {
    char message[1024];
    std::snprintf(message, sizeof message, "LoadLibraryA %s error %d", path.c_str(),
                  static_cast<int>(systemError));
    platform::writeDebugOutput(message);
    return false;
  }

  // Every name is resolved into a local table first; only then is the shared
  // table overwritten, entry by entry, each a release store. A thread calling
  // through it meanwhile reads the address of the previous load or of this
  // one, which are the same.
  LabelEngineApi resolved{};
#define SECLABEL_RESOLVE(name) resolve(library, #name, resolved.name);
  LABEL_ENGINE_FUNCTIONS(SECLABEL_RESOLVE)
#undef SECLABEL_RESOLVE
  labelEngineApi = resolved;  // entry by entry, each a release store
  return true;
}

}  // namespace seclabel::engine
