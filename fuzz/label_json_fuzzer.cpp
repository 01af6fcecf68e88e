// SPDX-License-Identifier: Apache-2.0
// Reads arbitrary bytes as the JSON form of a label and checks the round trip
// the tool promises: a text that builds gives DER whose JSON form builds the
// same DER again and shows as the same JSON again, and the DER decodes to the
// label the text describes. Any other exception than the two the builder
// documents is a failure too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json.h"
#include "label_json.h"

using namespace seclabel::tool;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Label label;
  Bytes der;
  try {
    label = labelFromJson(json::parse(text));
    der = encodeLabel(label);
  } catch (const json::ParseError&) {
    return 0;
  } catch (const LabelError&) {
    return 0;
  }
  if (der != buildLabel(text)) std::abort();
  if (!(decodeLabel(der) == label)) std::abort();
  const std::string shown = showLabel(der);
  if (buildLabel(shown) != der) std::abort();
  if (showLabel(buildLabel(shown)) != shown) std::abort();
  return 0;
}
