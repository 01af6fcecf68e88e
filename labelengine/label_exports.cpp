// SPDX-License-Identifier: Apache-2.0
// The product library's only source. Referencing the engine's C functions
// (label_functions.h: the 21 of every engine and the optional block-run pair) pulls
// their objects out of labelengine_impl into the shared library (which then
// exports them, being marked LABEL_ENGINE_API), and the typed table checks
// that each definition has its header's type.
#include "label_engine.h"
#include "label_functions.h"

namespace {

#define LABEL_EXPORT_ENTRY(name) decltype(&name) name##Entry;
struct ExportTable {
  LABEL_ENGINE_FUNCTIONS(LABEL_EXPORT_ENTRY)
};
#undef LABEL_EXPORT_ENTRY

#define LABEL_EXPORT_VALUE(name) name,
[[gnu::used]] const ExportTable kExports = {LABEL_ENGINE_FUNCTIONS(LABEL_EXPORT_VALUE)};
#undef LABEL_EXPORT_VALUE

}  // namespace
