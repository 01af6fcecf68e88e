// SPDX-License-Identifier: Apache-2.0
// A command's inputs and outputs: files named on its command line, or "-"
// for standard input or output. What can be checked before the library is
// called is checked here; every failure throws Failure naming the path and
// the system's reason.
//
// No output is ever half-written under its final name: a file is made as a
// file without a name in its folder where the system allows (nothing is left
// even by SIGKILL), else as a private temporary file beside it (exclusive,
// 0600, a unique name, removed on failure and on interruption), and given its
// name only by commit(),
// which callers call once the content is complete and verified. Standard
// output gets only committed content, too.
#ifndef SECLABEL_TOOLS_SECLABEL_INPUTS_OUTPUTS_H_
#define SECLABEL_TOOLS_SECLABEL_INPUTS_OUTPUTS_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "file_system.h"

namespace seclabel::tool {

using ByteString = std::vector<uint8_t>;

constexpr size_t kMaxJsonFileSize = 64u << 20;

// "-": standard input or output.
inline bool isStandardStream(const std::string& path) { return path == "-"; }

// "standard input" for "-", else the path; for messages.
std::string describe(const std::string& path);

// Refuses what the library could not read: a path that is missing, a folder,
// not a regular file, or not readable. What it says about a file that is not
// regular is followed by hint.
void checkReadableFile(const std::string& path, const char* hint = nullptr);

// The whole input, at most maxBytes (standard input for "-").
ByteString readInput(const std::string& path, size_t maxBytes);

// A file for the library to read: the file itself, or what standard input
// holds, spooled into an anonymous file first.
class LibraryInput {
 public:
  explicit LibraryInput(const std::string& path, const char* hint = nullptr);
  const std::string& path() const;  // for the library
  uint32_t permissions() const { return permissions_; }

 private:
  std::string path_;
  std::unique_ptr<system::AnonymousFile> spool_;
  uint32_t permissions_ = 0666;
};

// Outputs that are whole but not yet in place, for a batch: flushing each
// file to the disk by itself costs a journal commit per file, so the
// workers' outputs are put in place a group at a time: one flush of the
// whole file system (where the system has one; else one per file), then
// every move, then each folder's flush. Until then each output stays a
// private temporary file, removed on interruption; nothing appears under
// its final name before its content is on the disk.
//
// Shared by a batch's workers, which hand outputs over (waiting while
// `capacity` are held), and two threads, so that no worker waits for the
// disk: one flushes the file system for each group gathered, the other
// puts the groups already flushed in place meanwhile.
class PendingOutputs {
 public:
  // At most capacity outputs are held, from their handing over until they
  // are in place; they are flushed a group at a time. With
  // writtenBackByWorkers, each worker starts writing its output to the disk
  // as it hands it over: with several workers the one flush of the group
  // would otherwise do the writing of all of them on one thread.
  PendingOutputs(size_t capacity, size_t group, bool writtenBackByWorkers = false)
      : capacity_(capacity), group_(group), writtenBackByWorkers_(writtenBackByWorkers) {}
  ~PendingOutputs();  // removes what was never put in place
  PendingOutputs(const PendingOutputs&) = delete;
  PendingOutputs& operator=(const PendingOutputs&) = delete;

  // For the flushing thread: waits until a group is gathered, or after
  // close() anything is (true), or close() was called and nothing is left
  // (false, and the placing thread is told that no more groups come).
  bool waitForWork();
  // No more outputs come: waitForWork() returns once the last are taken.
  void close();
  // For the flushing thread: flushes the file system for every output
  // gathered so far and hands them to the placing thread.
  void flushGathered();
  // For the placing thread: waits until flushed outputs are there (true),
  // or no more can come (false).
  bool waitForFlushed();
  // For the placing thread: puts every flushed output in place; returns the
  // message of each that could not be, naming its destination. placed() is
  // called for each one put in place, with interruptions held, so that a
  // count it keeps is exact whenever an interruption reads it.
  std::vector<std::string> putInPlace(const std::function<void()>& placed);

 private:
  friend class Output;
  struct Entry;
  void add(Entry entry);
  struct Entry {
    std::string temporary, destination;
    bool replace;
    int registration;
    int unnamed;           // the handle of an unnamed temporary file, or -1
    bool flushed = false;  // its content is on the disk
  };
  size_t capacity_, group_;
  bool writtenBackByWorkers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false, flushingEnded_ = false;
  size_t held_ = 0;             // handed over and not yet put in place
  std::vector<Entry> entries_;  // gathered, not yet flushed
  std::vector<Entry> flushed_;  // flushed, not yet put in place
};

// The pending outputs of the calling thread's batch worker, or null: while
// set, commit() hands a named output to them instead of moving it.
void setPendingOutputs(PendingOutputs* pending);
// How many outputs the calling thread has handed over so far.
size_t outputsHandedOver();

class Output {
 public:
  // Checks destination now: an existing file is refused unless force, and
  // even then when it is one of inputs; so is a folder, a file that is not
  // regular, a missing folder or one the user may not write in. Creates
  // the temporary file for a named destination. Binary content for standard
  // output is refused while it is a terminal, unless force.
  Output(const std::string& destination, bool force, const std::vector<std::string>& inputs,
         bool binary = true);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  const std::string& name() const { return destination_; }
  bool toStandardOutput() const { return stream_; }

  // Where the library writes the content: the temporary file, or an
  // anonymous file for standard output.
  const std::string& libraryPath();
  // The content, when the tool makes it itself.
  void write(const void* bytes, size_t count);

  // Moves the content into place: with the permission bits the tool gives
  // a file made from one with bits `model` (an existing destination's own when
  // it is replaced) and, when timesFrom names a file, its modification time,
  // or onto standard output.
  void commit(uint32_t model = 0666, const std::string& timesFrom = {});

 private:
  void discard();

  std::string destination_;
  bool stream_ = false;
  bool force_ = false;
  std::optional<uint32_t> existingPermissions_;
  std::string temporary_;
  int unnamed_ = -1;  // temporary_ is an unnamed file (see createUnnamedFile)
  int registration_ = -1;
  bool committed_ = false;
  std::unique_ptr<system::AnonymousFile> spool_;
  std::optional<std::string> bytes_;  // the tool's content for standard output
};

// Writes text to standard output; throws Failure when it cannot.
void emit(const std::string& text);

}  // namespace seclabel::tool

#endif  // SECLABEL_TOOLS_SECLABEL_INPUTS_OUTPUTS_H_
