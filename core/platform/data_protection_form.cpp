// SPDX-License-Identifier: Apache-2.0
#include <cstring>

#include "platform/data_protection.h"
#include "platform/protected_form.h"

namespace seclabel::platform {

bool hasProtectedForm(const uint8_t* bytes, size_t size) {
  using namespace protected_form;
  return bytes != nullptr && size >= kPrefixSize &&
         std::memcmp(bytes, kMagic, sizeof kMagic) == 0 && bytes[sizeof kMagic] == kVersion;
}

}  // namespace seclabel::platform
