// SPDX-License-Identifier: Apache-2.0
// A fault in what reaches the disk, for tests of the tool's check of its own
// outputs: preloaded (LD_PRELOAD) into the tool, it changes the library's
// positioned writes as a faulty disk or file system would, while still
// reporting them as written. SECLABEL_TEST_WRITE_FAULT picks the fault:
//   flip:N  the byte at file offset N is written with its lowest bit flipped
//   swap:N  the two 264-byte blocks at offset N are written swapped
//   cut:N   nothing at offset N or beyond is written (the file ends at N)
// Without the variable every write goes through unchanged.
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kBlock = 264;

using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);

struct Fault {
  char kind = 0;  // 'f', 's', 'c', or 0 for none
  uint64_t at = 0;
};

Fault fault() {
  Fault f;
  const char* text = std::getenv("SECLABEL_TEST_WRITE_FAULT");
  if (text == nullptr) return f;
  const std::string request(text);
  const size_t colon = request.find(':');
  if (colon == std::string::npos) return f;
  const std::string kind = request.substr(0, colon);
  f.at = std::strtoull(request.c_str() + colon + 1, nullptr, 10);
  if (kind == "flip") f.kind = 'f';
  if (kind == "swap") f.kind = 's';
  if (kind == "cut") f.kind = 'c';
  return f;
}

ssize_t faultyWrite(PwriteFn real, int fd, const void* data, size_t count, off_t offset) {
  const Fault f = fault();
  const uint64_t from = static_cast<uint64_t>(offset);
  const uint64_t to = from + count;
  if (f.kind == 'c') {
    if (from >= f.at) return static_cast<ssize_t>(count);
    if (to > f.at) {
      const ssize_t put = real(fd, data, static_cast<size_t>(f.at - from), offset);
      return put < 0 ? put : static_cast<ssize_t>(count);
    }
    return real(fd, data, count, offset);
  }
  const bool flip = f.kind == 'f' && from <= f.at && f.at < to;
  const bool swap = f.kind == 's' && from <= f.at && f.at + 2 * kBlock <= to;
  if (!flip && !swap) return real(fd, data, count, offset);
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::vector<uint8_t> changed(bytes, bytes + count);
  const size_t at = static_cast<size_t>(f.at - from);
  if (flip) changed[at] ^= 0x01;
  if (swap) {
    std::vector<uint8_t> first(changed.begin() + static_cast<std::ptrdiff_t>(at),
                               changed.begin() + static_cast<std::ptrdiff_t>(at + kBlock));
    std::memmove(changed.data() + at, changed.data() + at + kBlock, kBlock);
    std::memcpy(changed.data() + at + kBlock, first.data(), kBlock);
  }
  return real(fd, changed.data(), count, offset);
}

PwriteFn next(const char* name) { return reinterpret_cast<PwriteFn>(dlsym(RTLD_NEXT, name)); }

}  // namespace

extern "C" __attribute__((visibility("default"))) ssize_t pwrite64(int fd, const void* data,
                                                                   size_t count, off_t offset) {
  static const PwriteFn real = next("pwrite64");
  return faultyWrite(real, fd, data, count, offset);
}

extern "C" __attribute__((visibility("default"))) ssize_t pwrite(int fd, const void* data,
                                                                 size_t count, off_t offset) {
  static const PwriteFn real = next("pwrite");
  return faultyWrite(real, fd, data, count, offset);
}
