// Whole-file reads with an upper bound, and whole-file writes. Both throw
// Failure with the path and the system's reason.
#ifndef SECLABEL_TOOLS_SECLABEL_FILE_UTIL_H_
#define SECLABEL_TOOLS_SECLABEL_FILE_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace seclabel::tool {

// A DER label can be no longer than 65,535 blocks of 256 bytes (kMaxLabelSize).
constexpr size_t kMaxLabelFileSize = 65535u * 256u;
constexpr size_t kMaxJsonFileSize = 64u << 20;

// The file's bytes; a file longer than maxBytes is refused, unread.
std::vector<uint8_t> readFileBounded(const std::string& path, size_t maxBytes);

void writeWholeFile(const std::string& path, const void* bytes, size_t count);

// True when both paths exist and name the same file.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace seclabel::tool

#endif  // SECLABEL_TOOLS_SECLABEL_FILE_UTIL_H_
