// SPDX-License-Identifier: Apache-2.0
// The engine's functions as this library calls them are the engine's own:
// every entry of the table has the type of the function the engine's header
// declares under the entry's name, so a changed engine signature stops the
// build here instead of calling through the wrong type. This file alone sees
// the engine's header, and it holds no code.
#define LABEL_ENGINE_API  // declarations only: nothing is linked by name
#include <label_engine.h>
#include <label_functions.h>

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

// The engine's list of its functions (label_functions.h) has one row per entry of
// LabelEngineApi, named as the engine names its function; the size check below insists.
#define SECLABEL_ENGINE_SIGNATURE_MATCHES(name)                                               \
  static_assert(                                                                              \
      std::is_same_v<EntryFunction<decltype(LabelEngineApi::name)>::type, decltype(&::name)>, \
      "the table's type of " #name " is not the one the engine's header gives");
LABEL_ENGINE_FUNCTIONS(SECLABEL_ENGINE_SIGNATURE_MATCHES)
#undef SECLABEL_ENGINE_SIGNATURE_MATCHES

static_assert(kPlainBlockSize == LABEL_PLAIN_BLOCK_SIZE &&
                  kEncodedBlockSize == LABEL_ENCODED_BLOCK_SIZE,
              "the block sizes are the engine's");

#define SECLABEL_ENGINE_COUNT(name) +1
constexpr size_t kCheckedFunctions = 0 LABEL_ENGINE_FUNCTIONS(SECLABEL_ENGINE_COUNT);
#undef SECLABEL_ENGINE_COUNT
static_assert(sizeof(LabelEngineApi) == kCheckedFunctions * sizeof(EngineEntry<LabelVersionFn>),
              "every entry of LabelEngineApi has its row in LABEL_ENGINE_FUNCTIONS");

}  // namespace
}  // namespace seclabel::engine
