// SPDX-License-Identifier: Apache-2.0
#include "temporary_registry.h"

#include <cstring>
#include <string>
#include <string_view>

#include "interrupt_cleanup.h"

namespace seclabel::tool {

namespace registry {
constinit Slot slots[kSlots];
Tally tally;

size_t tallyLine(char* out, size_t capacity) {
  if (!tally.active.load() || capacity == 0) return 0;
  size_t at = 0;
  auto text = [&](const char* s) {
    for (; *s != '\0' && at + 1 < capacity; ++s) out[at++] = *s;
  };
  auto number = [&](size_t n) {
    char digits[24];
    size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0);
    while (count > 0 && at + 1 < capacity) out[at++] = digits[--count];
  };
  text("\rseclabel ");
  text(tally.command);
  text(": interrupted: ");
  number(tally.done.load());
  text(" done, ");
  number(tally.failed.load());
  text(" failed, ");
  number(tally.damaged.load());
  text(" damaged");
  if (const size_t n = tally.notProtected.load(); n > 0) {
    text(", ");
    number(n);
    text(" not protected");
  }
  if (const size_t n = tally.skipped.load(); n > 0) {
    text(", ");
    number(n);
    text(" skipped");
  }
  text("\n");
  return at;
}
}  // namespace registry

namespace {

constexpr std::string_view kPrivateFolderEnd = ".seclabel-tmp";

// The folder the file sits in when that is a private folder of its own.
std::string privateFolderOf(const std::string& path) {
  const size_t separator = path.find_last_of("/\\");
  if (separator == std::string::npos) return {};
  // The separator is dropped: "a.seclabel-tmp/out" gives "a.seclabel-tmp".
  const std::string folder = path.substr(0, separator);
  return folder.ends_with(kPrivateFolderEnd) ? folder : std::string();
}

}  // namespace

int registerTemporary(const std::string& path, bool unnamed) {
  using registry::kPathCapacity;
  const std::string folder = privateFolderOf(path);
  if (path.size() >= kPathCapacity) return -1;
  // Slots are taken and freed in about the same order, so the search starts
  // after the slot taken last: the next one is most often free, and the
  // workers do not all try the same slots.
  static std::atomic<unsigned> after{0};
  const unsigned start = after.load(std::memory_order_relaxed);
  for (unsigned n = 0; n < registry::kSlots; ++n) {
    const int i = static_cast<int>((start + n) % registry::kSlots);
    registry::Slot& slot = registry::slots[i];
    int expected = 0;
    if (slot.state.compare_exchange_strong(expected, 1)) {
      std::memcpy(slot.file, path.c_str(), path.size() + 1);
      std::memcpy(slot.folder, folder.c_str(), folder.size() + 1);
      slot.unnamed = unnamed;
      slot.state.store(2);
      after.store(static_cast<unsigned>(i) + 1, std::memory_order_relaxed);
      return i;
    }
  }
  return -1;
}

void unregisterTemporary(int handle) {
  if (handle >= 0 && handle < registry::kSlots) registry::slots[handle].state.store(0);
}

}  // namespace seclabel::tool
