// SPDX-License-Identifier: Apache-2.0
// The library's three exported functions.
#include <cstring>
#include <new>

#include "api/core_object.h"
#include "files/caller_buffer.h"
#include "seclabel/seclabel_core.h"

namespace {

constexpr char kInterfaceName[] = "IMarkSecLabelCore";

// Byte for byte, case-sensitive, whole string.
bool isInterfaceName(const char* name) {
  return name != nullptr && std::strcmp(name, kInterfaceName) == 0;
}

// Through the interface's destructor entry, which frees the object: the
// Microsoft-style deleting destructor where the interface has one, else the
// virtual destructor.
template <typename Interface>
void destroy(Interface* object) {
  if constexpr (requires { object->DeletingDestructor(1u); }) {
    object->DeletingDestructor(1u);
  } else {
    delete object;
  }
}

}  // namespace

SECLABEL_EXPORT void SECLABEL_CALL freePtr(void* pointer) {
  seclabel::releaseCallerBuffer(pointer);
}

SECLABEL_EXPORT IMarkSecLabelCore* SECLABEL_CALL zCreateObject(const char* interfaceName) {
  if (!isInterfaceName(interfaceName)) return nullptr;
  try {
    return new seclabel::zMackSecLabelCore();
  } catch (...) {
    return nullptr;
  }
}

SECLABEL_EXPORT void SECLABEL_CALL zReleaseObject(const char* interfaceName,
                                                  IMarkSecLabelCore* object) {
  if (!isInterfaceName(interfaceName) || object == nullptr) return;
  destroy(object);
}
