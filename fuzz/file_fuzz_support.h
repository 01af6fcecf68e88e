// SPDX-License-Identifier: Apache-2.0
// What the protected-file fuzz targets share: a private folder that is also
// the engine home and the state folder, whole-file reads and writes, labels
// built like the example label, restoring a file, and the report that ends
// the run when a check fails.
#ifndef SECLABEL_FUZZ_FILE_FUZZ_SUPPORT_H_
#define SECLABEL_FUZZ_FILE_FUZZ_SUPPORT_H_

#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "api/core_object.h"
#include "der/der_reader.h"
#include "der/der_writer.h"
#include "engine/label_engine.h"
#include "example_label.h"
#include "files/container_format.h"
#include "files/label_fields.h"
#include "files/rewrite_journal.h"

namespace seclabel::fuzz {

using Bytes = std::vector<uint8_t>;

struct Workspace {
  std::string folder;       // every file of this process
  std::string stateFolder;  // where journals go when the file's folder refuses them
  zMackSecLabelCore* core = nullptr;
};

inline Workspace& workspace() {
  static Workspace w;
  return w;
}

// Makes the private folder and points the engine home and the state folder
// into it, so that a run never touches the user's own keys or journals. It
// goes inside SECLABEL_FUZZ_FOLDER when that is set, so that the caller can
// remove what a crashed run leaves, else in /dev/shm or /tmp.
inline void initWorkspace(const char* name) {
  Workspace& w = workspace();
  const char* chosen = std::getenv("SECLABEL_FUZZ_FOLDER");
  const std::string base = chosen != nullptr && chosen[0] != '\0' ? chosen
                           : std::filesystem::exists("/dev/shm")  ? "/dev/shm"
                                                                  : "/tmp";
  w.folder = base + "/seclabel-fuzz-" + name + "-" + std::to_string(getpid());
  std::filesystem::create_directories(w.folder + "/state");
  setenv("LABEL_ENGINE_HOME", w.folder.c_str(), 1);
  setenv("XDG_STATE_HOME", (w.folder + "/state").c_str(), 1);
  w.stateFolder = w.folder + "/state/seclabel";
  w.core = new zMackSecLabelCore();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(workspace().folder, ignored);
  });
}

inline std::string pathIn(const char* name) { return workspace().folder + "/" + name; }

// Writes `bytes` over the file, keeping its identity when it exists.
inline void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Removes every journal a change of `path` may have left: beside it and in
// the state folder, so that one input never sees another's side files.
inline void removeSideFiles(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path + files::kJournalSuffix, ignored);
  std::filesystem::remove_all(workspace().stateFolder, ignored);
}

}  // namespace seclabel::fuzz

// Present only in a build with clang's coverage instrumentation.
extern "C" int __llvm_profile_write_file(void) __attribute__((weak));

namespace seclabel::fuzz {

// Ends the run as a crash, saying what was seen. A coverage build first
// writes its counters, which abort() would lose.
[[noreturn]] inline void fail(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("check failed: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  if (__llvm_profile_write_file != nullptr) __llvm_profile_write_file();
  std::abort();
}

// A label shaped like the example label, with classification level byte
// `level`, one first-text byte `text1` and a second text of `text2Length`
// bytes; its content digest is zero. buildLabel(3, 'A', 0) is the example
// label itself (checkBuilderMatchesExample).
inline Bytes buildLabel(uint8_t level, uint8_t text1, size_t text2Length) {
  using namespace der;
  Writer label;
  label.open(kTagSequence);
  label.addUint8(kTagInteger, 1);
  label.addUint8(kTagInteger, level);
  label.open(kTagSequence);
  label.addElement(kTagGeneralizedTime, std::string_view("20240101080000Z"));
  label.close();
  label.addElement(kTagUtf8String, std::string(1, static_cast<char>(text1)));
  label.addElement(kTagUtf8String, std::string(text2Length, 'x'));
  label.addElement(kTagUtf8String, std::string_view());
  label.addElement(kTagSequence, std::string_view());  // text list
  label.open(kTagSequence);                            // pair group: no pairs
  label.addElement(kTagSet, std::string_view());
  label.close();
  label.open(kTagSequence);  // coded group: kind 0, no entries
  label.addUint8(kTagEnumerated, 0);
  label.addElement(kTagSet, std::string_view());
  label.close();
  label.addElement(kTagOctetString, Bytes(kDigestSize, 0));
  label.addUint8(kTagEnumerated, 7);
  label.addElement(kTagSequence, std::string_view());  // timed entries
  label.open(kTagSequence);                            // items: control flags 1, 0, 1
  label.open(kTagSequence);
  label.addUint8(kTagInteger, 4);
  label.open(kTagOctetString);
  label.open(kTagSequence);
  label.addUint8(kTagContext0, 1);
  label.addUint8(kTagContext0 + 1, 0);
  label.addUint8(kTagContext0 + 2, 1);
  return label.finish();
}

// The position of the 32 content-digest bytes in a label, or -1 when the
// bytes lack a label's shape.
inline int32_t digestPosition(const uint8_t* label, size_t length) {
  files::LabelFieldMap map;
  if (files::locateLabelFields(label, static_cast<int32_t>(length), map) == 0) return -1;
  return map.fields[files::LabelFieldMap::kContentDigest].position;
}

// Copies the content digest of `from` into `to` (both well-formed labels).
inline void copyDigest(const Bytes& from, Bytes& to) {
  const int32_t source = digestPosition(from.data(), from.size());
  const int32_t target = digestPosition(to.data(), to.size());
  if (source < 0 || target < 0) fail("a label built by the target lacks a label's shape");
  std::memcpy(to.data() + target, from.data() + source, kDigestSize);
}

inline engine::Digest sm3(const Bytes& bytes) {
  engine::Sm3 digest;
  if (!bytes.empty()) digest.update(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return digest.finish();
}

inline void checkBuilderMatchesExample() {
  if (buildLabel(3, 'A', 0) != examples::exampleLabel()) {
    fail("the label builder no longer makes the example label");
  }
}

// The writers the file fuzzers run on a damaged file, chosen by one input
// byte (its low three bits).
namespace writers {
enum Writer : uint8_t {
  kNone = 0,
  kRelabelSameSize = 1,
  kRelabelLonger = 2,
  kRelabelOtherLevel = 3,
  kReseal = 4,
  kSetPadCount = 5,
  kRelabelShorter = 6,
};
}  // namespace writers

// The outcome of restoring a file: UnprotectFile's result and, when it is 0
// or STATUS_CONTENT_MISMATCH, the bytes it wrote.
struct Restored {
  int32_t status = 0;
  Bytes content;
  bool complete() const { return status == 0 || status == STATUS_CONTENT_MISMATCH; }
};

inline Restored restore(const std::string& path) {
  const std::string out = pathIn("restored");
  std::error_code ignored;
  std::filesystem::remove(out, ignored);
  Restored restored;
  restored.status = workspace().core->UnprotectFile(path.c_str(), out.c_str());
  if (restored.complete()) restored.content = readFile(out);
  return restored;
}

// The label the file carries, as ReadFileLabel hands it over, cut to its DER
// length (empty when it lacks a label's shape); `status` is its result.
inline Bytes fileLabel(const std::string& path, int32_t& status) {
  uint8_t* buffer = nullptr;
  int32_t length = 0;
  status = workspace().core->ReadFileLabel(path.c_str(), &buffer, &length);
  if (status != 0) return {};
  Bytes label(buffer, buffer + length);
  workspace().core->FreeBuffer(buffer);
  return label;
}

// Restores the file and checks UnprotectFile's verdict against the file's own
// label: whenever it restored every block, it reports 0 exactly when the
// bytes it wrote have the digest that the label records.
inline Restored checkedRestore(const std::string& path, const char* after) {
  Restored restored = restore(path);
  if (!restored.complete()) return restored;
  int32_t status = 0;
  const Bytes label = fileLabel(path, status);
  const int32_t position = digestPosition(label.data(), label.size());
  if (status != 0 || position < 0) {
    fail("after %s, UnprotectFile gave %d but the label does not read (%d, %zu bytes)", after,
         restored.status, status, label.size());
  }
  const engine::Digest digest = sm3(restored.content);
  const bool match = std::memcmp(digest.data(), label.data() + position, kDigestSize) == 0;
  if (restored.status != (match ? 0 : STATUS_CONTENT_MISMATCH)) {
    fail("after %s, UnprotectFile gave %d for %zu bytes that %s the label's digest", after,
         restored.status, restored.content.size(), match ? "match" : "do not match");
  }
  return restored;
}

}  // namespace seclabel::fuzz

#endif  // SECLABEL_FUZZ_FILE_FUZZ_SUPPORT_H_
