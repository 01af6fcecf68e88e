// SPDX-License-Identifier: Apache-2.0
// Runs an operation's body so that no exception leaves the library.
#ifndef SECLABEL_CORE_API_GUARDED_H_
#define SECLABEL_CORE_API_GUARDED_H_

#include <new>
#include <utility>

namespace seclabel {

// Returns body(), or `onNoMemory` when it runs out of memory, or `onFailure`
// for any other exception (none is expected: the subsystems report through
// results).
template <typename Result, typename Body>
Result guarded(Result onNoMemory, Result onFailure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    return onNoMemory;
  } catch (...) {
    return onFailure;
  }
}

template <typename Body>
void guarded(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
  }
}

}  // namespace seclabel

#endif  // SECLABEL_CORE_API_GUARDED_H_
