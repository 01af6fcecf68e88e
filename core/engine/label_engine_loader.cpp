#include <cstdio>
#include <string>

#include "engine/label_engine_api.h"
#include "platform/debug_output.h"
#include "platform/dynamic_library.h"
#include "platform/engine_file_name.h"
#include "platform/module.h"

namespace seclabel::engine {

LabelEngineApi labelEngineApi{};
const char* const kLabelEngineFileName = platform::kEngineFileName;

namespace {

template <typename Fn>
void resolve(platform::LibraryHandle library, const char* name, Fn& entry) {
  entry = reinterpret_cast<Fn>(platform::findFunction(library, name));
}

}  // namespace

bool loadLabelEngine() {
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

  LabelEngineApi& api = labelEngineApi;
  resolve(library, "label_version", api.label_version);
  resolve(library, "is_label_file", api.is_label_file);
  resolve(library, "is_label_fragment", api.is_label_fragment);
  resolve(library, "label_open_key", api.label_open_key);
  resolve(library, "label_open_filekey", api.label_open_filekey);
  resolve(library, "label_close_key", api.label_close_key);
  resolve(library, "label_compute_header", api.label_compute_header);
  resolve(library, "label_encode", api.label_encode);
  resolve(library, "label_decode", api.label_decode);
  resolve(library, "label_read_classificationLevel", api.label_read_classificationLevel);
  resolve(library, "label_read_accessScope", api.label_read_accessScope);
  resolve(library, "UmOpenDevice", api.UmOpenDevice);
  resolve(library, "UmGetUserInfo", api.UmGetUserInfo);
  resolve(library, "UmChangePIN", api.UmChangePIN);
  resolve(library, "UmCloseDevice", api.UmCloseDevice);
  resolve(library, "UmImportKey", api.UmImportKey);
  resolve(library, "Sm3Hash", api.Sm3Hash);
  resolve(library, "Sm3HashInit", api.Sm3HashInit);
  resolve(library, "Sm3HashPending", api.Sm3HashPending);
  resolve(library, "Sm3HashFinal", api.Sm3HashFinal);
  resolve(library, "Sm3Hmac", api.Sm3Hmac);
  return true;
}

}  // namespace seclabel::engine
