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

// Each worker's outputs waiting to be put in place (a group) and the one it
// writes, for at most kMaxWorkers workers.
constexpr int kSlots = 1024;
constexpr size_t kPathCapacity = 4096;

// A slot is free (0), being filled (1) or armed (2); an armed slot's paths
// are complete. `folder` is the file's private folder (see
// createPrivateFile), or empty when the file has none.
// An unnamed slot's file has no name (see createUnnamedFile): it is read
// for progress and never removed, as it goes with the process.
// Every member starts as zeros, so the slots are initialised at compile
// time: no start of the program touches their 8 MiB.
struct Slot {
  std::atomic<int> state{0};
  bool unnamed = false;
  char file[kPathCapacity] = {};
  char folder[kPathCapacity] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);

extern constinit Slot slots[kSlots];

// The counts of the batch under way, for the line an interruption prints
// ("seclabel protect: interrupted: 12 done, 0 failed, ..."): set by the
// batch, read by a handler without a lock.
struct Tally {
  std::atomic<bool> active{false};
  char command[32] = {};
  std::atomic<size_t> done{0}, failed{0}, damaged{0}, notProtected{0}, skipped{0};
};
static_assert(std::atomic<size_t>::is_always_lock_free);
extern Tally tally;

// Formats that line, with its newline, into out with no allocation and no
// lock; its length, 0 when no batch is under way.
size_t tallyLine(char* out, size_t capacity);

}  // namespace seclabel::tool::registry

#endif  // SECLABEL_TOOLS_SECLABEL_TEMPORARY_REGISTRY_H_
