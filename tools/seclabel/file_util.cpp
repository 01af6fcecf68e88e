/*
 * Reads and writes whole files through C streams that close themselves when an exception passes,
 * and compares two paths by the file they name.
 */
#include "file_util.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "core_session.h"

namespace seclabel::tool {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

std::vector<uint8_t> readFileBounded(const std::string& path, size_t maxBytes) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) throw Failure("cannot open " + path + ": " + std::strerror(errno));
  std::vector<uint8_t> bytes;
  uint8_t chunk[64 * 1024];
  for (;;) {
    const size_t n = std::fread(chunk, 1, sizeof chunk, f.get());
    // bytes never exceeds maxBytes, so the subtraction cannot wrap. With a limit of 100000, 65536
    // bytes leave room for 34464; a longer second chunk throws.
    if (n > maxBytes - bytes.size()) {
      throw Failure(path + " is larger than " + std::to_string(maxBytes) + " bytes");
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
    if (n < sizeof chunk) break;
  }
  if (std::ferror(f.get())) throw Failure("cannot read " + path);
  return bytes;
}

void writeWholeFile(const std::string& path, const void* bytes, size_t count) {
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) throw Failure("cannot create " + path + ": " + std::strerror(errno));
  if (std::fwrite(bytes, 1, count, f.get()) != count) {
    throw Failure("cannot write " + path + ": " + std::strerror(errno));
  }
  // Buffered data may fail to reach the disk only at closing, so that result is checked. Releasing
  // first keeps FileCloser from closing the stream twice.
  if (std::fclose(f.release()) != 0) throw Failure("cannot write " + path);
}

bool sameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  // The error code overload reports a missing path as false instead of throwing.
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace seclabel::tool
