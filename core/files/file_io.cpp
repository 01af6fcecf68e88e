#include "files/file_io.h"

namespace seclabel::files {

namespace {

constexpr FileOps kPlatformOps = {
    platform::openFileByMode, platform::readAt,    platform::writeAt,   platform::fileSize64,
    platform::truncateFile,   platform::flushFile, platform::closeFile, platform::fileIdentity,
};

const FileOps* activeOps = &kPlatformOps;

}  // namespace

const FileOps& platformFileOps() { return kPlatformOps; }

const FileOps& fileOps() { return *activeOps; }

void setFileOpsForTesting(const FileOps* ops) { activeOps = ops != nullptr ? ops : &kPlatformOps; }

bool sameFile(const char* a, const char* b) {
  FileIdentity first, second;
  return fileOps().identity(a, first) && fileOps().identity(b, second) && first == second;
}

}  // namespace seclabel::files
