// SPDX-License-Identifier: Apache-2.0
// The engine's functions as this library calls them are the engine's own:
// every entry of the table has the type of the function the engine's header
// declares under the entry's name, so a changed engine signature stops the
// build here instead of calling through the wrong type. This file alone sees
// the engine's header, and it holds no code.
#define LABEL_ENGINE_API  // declarations only: nothing is linked by name
#include <label_engine.h>

#include <cstddef>
#include <type_traits>

#include "engine/label_engine_api.h"

namespace seclabel::engine {
namespace {

template <typename Entry>
struct EntryFunction;
template <typename Fn>
struct EntryFunction<EngineEntry<Fn>> {
  using type = Fn;
};

// One row per entry of LabelEngineApi, named as the engine names its
// function. A new entry takes a row here; the size check below insists.
#define SECLABEL_ENGINE_FUNCTIONS(X) \
  X(label_version)                   \
  X(is_label_file)                   \
  X(is_label_fragment)               \
  X(label_open_key)                  \
  X(label_open_filekey)              \
  X(label_close_key)                 \
  X(label_compute_header)            \
  X(label_encode)                    \
  X(label_decode)                    \
  X(label_read_classificationLevel)  \
  X(label_read_accessScope)          \
  X(UmOpenDevice)                    \
  X(UmGetUserInfo)                   \
  X(UmChangePIN)                     \
  X(UmCloseDevice)                   \
  X(UmImportKey)                     \
  X(Sm3Hash)                         \
  X(Sm3HashInit)                     \
  X(Sm3HashPending)                  \
  X(Sm3HashFinal)                    \
  X(Sm3Hmac)                         \
  X(label_encode_blocks)             \
  X(label_decode_blocks)

#define SECLABEL_ENGINE_SIGNATURE_MATCHES(name)                                               \
  static_assert(                                                                              \
      std::is_same_v<EntryFunction<decltype(LabelEngineApi::name)>::type, decltype(&::name)>, \
      "the table's type of " #name " is not the one the engine's header gives");
SECLABEL_ENGINE_FUNCTIONS(SECLABEL_ENGINE_SIGNATURE_MATCHES)
#undef SECLABEL_ENGINE_SIGNATURE_MATCHES

#define SECLABEL_ENGINE_COUNT(name) +1
constexpr size_t kCheckedFunctions = 0 SECLABEL_ENGINE_FUNCTIONS(SECLABEL_ENGINE_COUNT);
#undef SECLABEL_ENGINE_COUNT
static_assert(sizeof(LabelEngineApi) == kCheckedFunctions * sizeof(EngineEntry<LabelVersionFn>),
              "every entry of LabelEngineApi has its row in SECLABEL_ENGINE_FUNCTIONS");

#undef SECLABEL_ENGINE_FUNCTIONS

}  // namespace
}  // namespace seclabel::engine
