// SPDX-License-Identifier: Apache-2.0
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
  resolve(library, "label_version", resolved.label_version);
  resolve(library, "is_label_file", resolved.is_label_file);
  resolve(library, "is_label_fragment", resolved.is_label_fragment);
  resolve(library, "label_open_key", resolved.label_open_key);
  resolve(library, "label_open_filekey", resolved.label_open_filekey);
  resolve(library, "label_close_key", resolved.label_close_key);
  resolve(library, "label_compute_header", resolved.label_compute_header);
  resolve(library, "label_encode", resolved.label_encode);
  resolve(library, "label_decode", resolved.label_decode);
  resolve(library, "label_read_classificationLevel", resolved.label_read_classificationLevel);
  resolve(library, "label_read_accessScope", resolved.label_read_accessScope);
  resolve(library, "UmOpenDevice", resolved.UmOpenDevice);
  resolve(library, "UmGetUserInfo", resolved.UmGetUserInfo);
  resolve(library, "UmChangePIN", resolved.UmChangePIN);
  resolve(library, "UmCloseDevice", resolved.UmCloseDevice);
  resolve(library, "UmImportKey", resolved.UmImportKey);
  resolve(library, "Sm3Hash", resolved.Sm3Hash);
  resolve(library, "Sm3HashInit", resolved.Sm3HashInit);
  resolve(library, "Sm3HashPending", resolved.Sm3HashPending);
  resolve(library, "Sm3HashFinal", resolved.Sm3HashFinal);
  resolve(library, "Sm3Hmac", resolved.Sm3Hmac);
  resolve(library, "label_encode_blocks", resolved.label_encode_blocks);
  resolve(library, "label_decode_blocks", resolved.label_decode_blocks);
  labelEngineApi = resolved;  // entry by entry, each a release store
  return true;
}

}  // namespace seclabel::engine
