// SPDX-License-Identifier: Apache-2.0
// The temporary files an interruption removes, shared by both platforms'
// interruption handlers. registerTemporary and unregisterTemporary fill and
// free its slots; a handler reads only armed slots, with no lock and no
// allocation, so it may run in a signal handler.
#ifndef SECLABEL_TOOLS_SECLABEL_TEMPORARY_REGISTRY_H_
#define SECLABEL_TOOLS_SECLABEL_TEMPORARY_REGISTRY_H_

#include <atomic>
#include <cstddef>

namespace seclabel::tool::registry {

// One output at a time per worker, and at most kMaxWorkers workers.
constexpr int kSlots = 256;
constexpr size_t kPathCapacity = 4096;

// A slot is free (0), being filled (1) or armed (2); an armed slot's paths
// are complete. `folder` is the file's private folder (see
// createPrivateFile), or empty when the file has none.
struct Slot {
  std::atomic<int> state{0};
  char file[kPathCapacity];
  char folder[kPathCapacity];
};
static_assert(std::atomic<int>::is_always_lock_free);

extern Slot slots[kSlots];

}  // namespace seclabel::tool::registry

#endif  // SECLABEL_TOOLS_SECLABEL_TEMPORARY_REGISTRY_H_
