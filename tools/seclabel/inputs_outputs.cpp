// SPDX-License-Identifier: Apache-2.0
#include "inputs_outputs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core_session.h"
#include "interrupt_cleanup.h"
#include "path_names.h"

namespace seclabel::tool {

namespace {

[[noreturn]] void cannotRead(const std::string& path, const std::string& why) {
  throw Failure("cannot read " + describe(path) + ": " + why);
}

// The file's bytes; a file longer than maxBytes is refused, unread.
ByteString readFileBounded(const std::string& path, size_t maxBytes) {
  std::FILE* f = system::openFile(path, "rb");
  if (f == nullptr) cannotRead(path, std::strerror(errno));
  ByteString bytes;
  uint8_t chunk[64 * 1024];
  bool tooLong = false;
  for (;;) {
    const size_t n = std::fread(chunk, 1, sizeof chunk, f);
    if (n > maxBytes - bytes.size()) {
      tooLong = true;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
    if (n < sizeof chunk) break;
  }
  const bool failed = std::ferror(f) != 0;
  const int why = errno;
  std::fclose(f);
  if (tooLong) throw Failure(path + " is larger than " + std::to_string(maxBytes) + " bytes");
  if (failed) cannotRead(path, std::strerror(why));
  return bytes;
}

std::string cannotWrite(const std::string& path, const std::string& why) {
  return "cannot write " + path + ": " + why;
}

// Whether input ("-": standard input) is the file with identity id.
bool sameFile(const std::string& input, const system::FileId& id) {
  system::FileId inputId;
  // Catches standard input redirected from the destination, which has no path to compare.
  if (isStandardStream(input)) return system::standardInputId(inputId) && inputId == id;
  const system::PathInfo info = system::inspect(input);
  return info.kind == system::Kind::Regular && info.id == id;
}

}  // namespace

std::string describe(const std::string& path) {
  return isStandardStream(path) ? std::string("standard input") : path;
}

void checkReadableFile(const std::string& path, const char* hint) {
  const system::PathInfo info = system::inspect(path);
  switch (info.kind) {
    case system::Kind::Missing:
      // cannotRead does not return, so control cannot fall into the next case.
      cannotRead(path, info.error);
    case system::Kind::Folder:
      throw Failure(path + " is a folder, not a file");
    case system::Kind::Other:
      throw Failure(path + " is not a regular file (a pipe, a device or a socket)" +
                    (hint != nullptr ? std::string("; ") + hint : std::string()));
    case system::Kind::Regular:
      break;
  }
  std::string why;
  if (!system::canRead(path, why)) cannotRead(path, why);
}

// Unlike checkReadableFile, this lets Kind::Other through, so a named pipe can be read: the
// content is taken once, from start to end, and needs no reopening.
ByteString readInput(const std::string& path, size_t maxBytes) {
  if (isStandardStream(path)) {
    std::string text, why;
    if (!system::readStandardInput(text, maxBytes, why)) cannotRead(path, why);
    return ByteString(text.begin(), text.end());
  }
  const system::PathInfo info = system::inspect(path);
  if (info.kind == system::Kind::Missing) cannotRead(path, info.error);
  if (info.kind == system::Kind::Folder) throw Failure(path + " is a folder, not a file");
  return readFileBounded(path, maxBytes);
}

// Standard input is read to its end here, before the library is called. Its permissions stay at
// the default 0666, as there is no source file to take them from.
LibraryInput::LibraryInput(const std::string& path, const char* hint) : path_(path) {
  if (!isStandardStream(path)) {
    checkReadableFile(path, hint);
    permissions_ = system::inspect(path).permissions;
    return;
  }
  std::string why;
  spool_ = system::AnonymousFile::create(why);
  if (spool_ == nullptr) throw Failure("cannot make a file for standard input: " + why);
  if (!spool_->fillFromStandardInput(why)) cannotRead(path, why);
}

const std::string& LibraryInput::path() const { return spool_ ? spool_->path() : path_; }

Output::Output(const std::string& destination, bool force, const std::vector<std::string>& inputs,
               bool binary)
    : destination_(destination), force_(force) {
  system::FileId outputId;
  const bool outputIsFile = system::standardOutputId(outputId);
  if (isStandardStream(destination)) {
    if (binary && !force && system::standardOutputIsTerminal()) {
      throw Failure(
          "standard output is a terminal, and this is binary content: redirect it to a file or "
          "a pipe (-f writes it to the terminal all the same)");
    }
    stream_ = true;
    return;
  }
  const system::PathInfo info = system::inspect(destination);
  if (info.kind == system::Kind::Regular && outputIsFile && info.id == outputId) {
    // Standard output itself, by another name (/dev/stdout).
    stream_ = true;
    return;
  }
  switch (info.kind) {
    case system::Kind::Folder:
      throw Failure(cannotWrite(destination, "it is a folder"));
    case system::Kind::Other:
      throw Failure(
          cannotWrite(destination, "it is not a regular file; - writes to standard output"));
    case system::Kind::Regular: {
      for (const std::string& input : inputs) {
        if (sameFile(input, info.id)) {
          throw Failure(cannotWrite(destination, "it is the same file as " + describe(input) +
                                                     ", which this command reads"));
        }
      }
      if (!force) throw Failure(cannotWrite(destination, "it exists; -f replaces it"));
      existingPermissions_ = info.permissions;
      break;
    }
    case system::Kind::Missing:
      break;
  }
  const std::string folder = system::folderOf(destination);
  const system::PathInfo where = system::inspect(folder);
  if (where.kind == system::Kind::Missing) {
    throw Failure(cannotWrite(destination, "the folder " + folder + " does not exist"));
  }
  if (where.kind != system::Kind::Folder) {
    throw Failure(cannotWrite(destination, folder + " is not a folder"));
  }
  std::string why;
  if (!system::canCreateIn(folder, why)) {
    throw Failure(cannotWrite(destination, "the folder " + folder + ": " + why));
  }
  installInterruptCleanup();
  unnamed_ = system::createUnnamedFile(folder, temporary_);
  if (unnamed_ >= 0) {
    registration_ = registerTemporary(temporary_, true);  // for the progress line
  } else {
    const InterruptsDeferred held;
    temporary_ = system::createPrivateFile(folder, system::nameOf(destination), why);
    if (!temporary_.empty()) registration_ = registerTemporary(temporary_);
  }
  if (temporary_.empty()) {
    throw Failure(cannotWrite(destination, "no temporary file in " + folder + ": " + why));
  }
}

Output::~Output() {
  if (!committed_) discard();
}

void Output::discard() {
  if (unnamed_ >= 0) {
    unregisterTemporary(registration_);  // seen no more before its number is free
    system::closeUnnamedFile(unnamed_);
    unnamed_ = -1;
  } else if (!temporary_.empty()) {
    system::removePrivateFile(temporary_);
  }
  unregisterTemporary(registration_);
  registration_ = -1;
}

// For standard output, the spool is made on the first call and reused after that, so repeated
// calls give the same path. The reference is valid while this Output lives.
const std::string& Output::libraryPath() {
  if (!stream_) return temporary_;
  if (spool_ == nullptr) {
    std::string why;
    spool_ = system::AnonymousFile::create(why);
    if (spool_ == nullptr) throw Failure("cannot make a file for standard output: " + why);
  }
  return spool_->path();
}

void Output::write(const void* bytes, size_t count) {
  if (stream_) {
    bytes_.emplace(static_cast<const char*>(bytes), count);
    return;
  }
  std::FILE* f = system::openFile(temporary_, "wb");
  if (f == nullptr) throw Failure(cannotWrite(destination_, std::strerror(errno)));
  const bool written = std::fwrite(bytes, 1, count, f) == count && std::fflush(f) == 0;
  const int why = errno;
  if (std::fclose(f) != 0 || !written) {
    throw Failure(cannotWrite(destination_, std::strerror(written ? errno : why)));
  }
}

namespace {
thread_local PendingOutputs* pendingOutputs = nullptr;
thread_local size_t handedOver = 0;
}  // namespace

void setPendingOutputs(PendingOutputs* pending) { pendingOutputs = pending; }
size_t outputsHandedOver() { return handedOver; }

void PendingOutputs::add(Entry entry) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return held_ < capacity_; });
  ++held_;
  entries_.push_back(std::move(entry));
  if (entries_.size() == group_) changed_.notify_all();  // a group for the flushing thread
}

bool PendingOutputs::waitForWork() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return entries_.size() >= group_ || closed_; });
  if (!entries_.empty()) return true;
  flushingEnded_ = true;
  changed_.notify_all();
  return false;
}

void PendingOutputs::close() {
  const std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

namespace {
void discard(const std::string& temporary, int registration, int unnamed) {
  if (unnamed >= 0) {
    unregisterTemporary(registration);
    system::closeUnnamedFile(unnamed);
  } else {
    system::removePrivateFile(temporary);  // gone when moved; its folder too
    unregisterTemporary(registration);
  }
}
}  // namespace

PendingOutputs::~PendingOutputs() {
  for (const std::vector<Entry>* list : {&entries_, &flushed_}) {
    for (const Entry& e : *list) discard(e.temporary, e.registration, e.unnamed);
  }
}

void PendingOutputs::flushGathered() {
  std::vector<Entry> taken;
  {
    const std::lock_guard lock(mutex_);
    taken.swap(entries_);
  }
  if (taken.empty()) return;
  const bool flushed = system::flushVolume(system::folderOf(taken.front().destination));
  const std::lock_guard lock(mutex_);
  for (Entry& e : taken) {
    e.flushed = flushed;
    flushed_.push_back(std::move(e));
  }
  changed_.notify_all();
}

bool PendingOutputs::waitForFlushed() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !flushed_.empty() || flushingEnded_; });
  return !flushed_.empty();
}

std::vector<std::string> PendingOutputs::putInPlace(const std::function<void()>& placed) {
  std::vector<std::string> failures;
  std::vector<Entry> taken;
  {
    const std::lock_guard lock(mutex_);
    taken.swap(flushed_);
  }
  if (taken.empty()) return failures;
  std::string why;
  std::vector<std::string> folders;
  for (Entry& e : taken) {
    const InterruptsDeferred held;
    const bool moved =
        e.unnamed >= 0
            ? system::nameUnnamedFile(e.unnamed, e.destination, e.replace, !e.flushed, why)
            : (e.flushed || system::flushFile(e.temporary, why)) &&
                  system::moveInto(e.temporary, e.destination, e.replace, why);
    if (!moved) {
      failures.push_back(cannotWrite(
          e.destination, why == "exists" ? "it was made meanwhile; -f replaces it" : why));
    } else {
      placed();
      const std::string folder = system::folderOf(e.destination);
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
        folders.push_back(folder);
      }
    }
    discard(e.temporary, e.registration, e.unnamed);
  }
  for (const std::string& folder : folders) system::flushFolder(folder);
  const std::lock_guard lock(mutex_);
  held_ -= taken.size();
  changed_.notify_all();  // room for the workers again
  return failures;
}

void Output::commit(uint32_t model, const std::string& timesFrom) {
  if (interrupted()) throw Failure("interrupted");
  std::string why;
  if (stream_) {
    const bool written = bytes_   ? system::writeStandardOutput(bytes_->data(), bytes_->size(), why)
                         : spool_ ? spool_->copyToStandardOutput(why)
                                  : true;
    committed_ = true;
    if (!written) throw Failure("cannot write to standard output: " + why);
    return;
  }
  const uint32_t bits = existingPermissions_ ? *existingPermissions_ : system::bitsLike(model);
  if (!timesFrom.empty() && !isStandardStream(timesFrom)) {
    const system::PathInfo from = system::inspect(timesFrom);
    if (from.kind == system::Kind::Regular &&
        !system::setModified(temporary_, from.modified, why)) {
      throw Failure(cannotWrite(destination_, why));
    }
  }
  if (!system::setPermissions(temporary_, bits, why)) throw Failure(cannotWrite(destination_, why));
  if (pendingOutputs != nullptr) {
    if (pendingOutputs->writtenBackByWorkers_ && unnamed_ >= 0) system::startWritingBack(unnamed_);
    pendingOutputs->add({temporary_, destination_, force_, registration_, unnamed_});
    ++handedOver;
    committed_ = true;
    registration_ = -1;
    unnamed_ = -1;
    return;
  }
  if (unnamed_ >= 0) {
    bool named;
    {
      const InterruptsDeferred held;  // a replacing name is never left behind
      named = system::nameUnnamedFile(unnamed_, destination_, force_, true, why);
    }
    if (!named) {
      throw Failure(cannotWrite(destination_,
                                why == "exists" ? "it was made meanwhile; -f replaces it" : why));
    }
    system::flushFolder(system::folderOf(destination_));
    committed_ = true;
    unregisterTemporary(registration_);
    registration_ = -1;
    system::closeUnnamedFile(unnamed_);
    unnamed_ = -1;
    return;
  }
  if (!system::flushFile(temporary_, why)) throw Failure(cannotWrite(destination_, why));
  if (!system::moveInto(temporary_, destination_, force_, why)) {
    throw Failure(
        cannotWrite(destination_, why == "exists" ? "it was made meanwhile; -f replaces it" : why));
  }
  system::flushFolder(system::folderOf(destination_));
  committed_ = true;
  unregisterTemporary(registration_);
  registration_ = -1;
  system::releasePrivateFolder(temporary_);
}

// Writes at once, without the hold until commit that Output gives, so the text must be final.
void emit(const std::string& text) {
  std::string why;
  if (!system::writeStandardOutput(text.data(), text.size(), why)) {
    throw Failure("cannot write to standard output: " + why);
  }
}

}  // namespace seclabel::tool
