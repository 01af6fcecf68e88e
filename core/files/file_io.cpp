// SPDX-License-Identifier: Apache-2.0
#include "files/file_io.h"

namespace seclabel::files {

namespace {

constexpr FileOps kPlatformOps = {
    .open = platform::openFileByMode,
    .readAt = platform::readAt,
    .writeAt = platform::writeAt,
    .size = platform::fileSize64,
    .truncate = platform::truncateFile,
    .flush = platform::flushFile,
    .startWriteback = platform::startWriteback,
    .close = platform::closeFile,
    .identity = platform::fileIdentity,
    .identityOf = platform::fileIdentityOf,
    .hasNoName = platform::hasNoName,
    .createNew = platform::createNewFile,
    .createUnpublished = platform::createUnpublishedFile,
    .publish = platform::publishFile,
    .inUseByEarlierBuild = platform::sideFileInUseByEarlierBuild,
    .createLike = platform::createFileLike,
    .isRegular = platform::isRegularFile,
    .openSide = platform::openSideFile,
    .sideOwner = platform::sideFileOwner,
    .lock = platform::lockFile,
    .remove = platform::removeFile,
    .exists = platform::fileExists,
    .syncFolder = platform::syncFolderOf,
};

const FileOps* activeOps = &kPlatformOps;

}  // namespace

const FileOps& platformFileOps() { return kPlatformOps; }

const FileOps& fileOps() { return *activeOps; }

void setFileOpsForTesting(const FileOps* ops) { activeOps = ops != nullptr ? ops : &kPlatformOps; }

bool sameFile(const char* a, const char* b) {
  FileIdentity first, second;
  // Both lookups must succeed before the identities are compared, so a path that cannot be
  // identified matches nothing, not even itself.
  return fileOps().identity(a, first) && fileOps().identity(b, second) && first == second;
}

}  // namespace seclabel::files
