// SPDX-License-Identifier: Apache-2.0
#include "keys_commands.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "command_line.h"
#include "file_system.h"
#include "inputs_outputs.h"
#include "interrupt_cleanup.h"
#include "key_files.h"
#include "key_home.h"
#include "path_names.h"

namespace seclabel::tool {

namespace {

// Far more than a keystore or a token holds; a bigger file is no key file.
constexpr size_t kMaxKeyFileSize = 1u << 20;

// The key files, the keystore first: it matters most.
constexpr const char* kKeyFiles[] = {kKeystoreFileName, kTokenFileName};

KeyHome keyHome(CoreSession& s) {
  const KeyHome home = findKeyHome(s.libraryFolder());
  if (home.source == KeyHomeSource::None) {
    throw Failure("no key home can be named: set LABEL_ENGINE_HOME, or HOME");
  }
  return home;
}

bool isFile(const std::string& path) { return system::inspect(path).kind == system::Kind::Regular; }

// A file made under a temporary name in a folder, removed unless kept: on
// failure, and on interruption.
class StagedFile {
 public:
  StagedFile(const std::string& folder, const std::string& name) {
    std::string why;
    // The cleanup is installed before the file is made, and the file is registered as soon as its
    // path is known, which keeps the time in which an interruption could leave it behind short.
    installInterruptCleanup();
    path_ = system::createPrivateFile(folder, name, why);
    if (path_.empty()) throw Failure("cannot create a file in " + folder + ": " + why);
    registration_ = registerTemporary(path_);
  }
  // After moveTo, path_ is empty and nothing is removed. Otherwise the file goes first and its
  // registration second, so an interruption in between still finds it registered.
  ~StagedFile() {
    if (!path_.empty()) system::removePrivateFile(path_);
    unregisterTemporary(registration_);
  }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Writes bytes, flushed to the disk, and reads them back.
  void write(const ByteString& bytes, const std::string& what) {
    std::string why;
    if (!system::writeDurably(path_, bytes.data(), bytes.size(), why)) {
      throw Failure("cannot write " + what + ": " + why);
    }
    if (readInput(path_, kMaxKeyFileSize) != bytes) {
      throw Failure(what + " does not read back as it was written");
    }
  }

  // Moves the file to its name; replace says whether a file there may go.
  void moveTo(const std::string& target, bool replace) {
    std::string why;
    // On failure path_ and the registration stay set, so the destructor still removes the
    // temporary file.
    if (!system::moveInto(path_, target, replace, why)) {
      throw Failure(
          "cannot put " + target + " in place: " +
          (why == "exists" ? std::string("a file of that name was made meanwhile") : why));
    }
    // The file now has its final name, so the temporary one is given up. releasePrivateFolder
    // needs the old path, which is why path_ is cleared last.
    unregisterTemporary(registration_);
    registration_ = -1;
    system::releasePrivateFolder(path_);
    path_.clear();
  }

 private:
  std::string path_;
  int registration_ = -1;
};

// ---- where ----

int keysWhere(const Options& o, CoreSession& s) {
  // paths[0] is the action word itself, so a size of 1 means that nothing follows it.
  if (o.paths.size() != 1) throw UsageError("where takes no folder");
  if (o.force) throw UsageError("-f is an option of keys restore");
  const KeyHome home = keyHome(s);
  emit(home.folder + "\n");
  std::string why;
  switch (home.source) {
    case KeyHomeSource::Variable:
      why = "named by LABEL_ENGINE_HOME";
      break;
    case KeyHomeSource::UserFolder:
      why = "the per-user folder";
      break;
    case KeyHomeSource::EngineFolder:
      why = "an older build's engine folder, which a clean build deletes: move " +
            std::string(kKeystoreFileName) + " and " + kTokenFileName + " together into " +
            system::userKeyFolder();
      break;
    case KeyHomeSource::None:
      break;
  }
  std::string holds;
  for (const char* name : kKeyFiles) {
    if (pathExists(joinPath(home.folder, name)))
      holds += (holds.empty() ? "" : " and ") + std::string(name);
  }
  note(o, "the key home, " + why + "; it holds " + (holds.empty() ? "no keys yet" : holds));
  return kExitOk;
}

// ---- backup ----

int keysBackup(const Options& o, CoreSession& s) {
  if (o.paths.size() != 2) throw UsageError("backup takes one folder to make: DEST");
  if (o.force) throw UsageError("-f is an option of keys restore");
  const std::string& destination = o.paths[1];
  const KeyHome home = keyHome(s);
  std::vector<std::string> names;
  for (const char* name : kKeyFiles) {
    if (isFile(joinPath(home.folder, name))) names.emplace_back(name);
  }
  if (names.empty() || names.front() != kKeystoreFileName) {
    throw Failure("the key home " + home.folder + " holds no " + kKeystoreFileName +
                  ": there is nothing to back up");
  }
  std::string why;
  if (!system::makePrivateFolder(destination, why)) {
    throw Failure("cannot make the folder " + destination + ": " +
                  (why == "exists" ? std::string("it exists; backup makes a new folder") : why));
  }
  std::vector<std::string> made;
  try {
    for (const std::string& name : names) {
      const std::string source = joinPath(home.folder, name);
      const std::string target = joinPath(destination, name);
      const ByteString bytes = readInput(source, kMaxKeyFileSize);
      StagedFile copy(destination, name);
      copy.write(bytes, target);
      copy.moveTo(target, false);
      made.push_back(target);
      // The copy is compared with the original as it is now, read again.
      if (readInput(target, kMaxKeyFileSize) != bytes ||
          readInput(source, kMaxKeyFileSize) != bytes) {
        throw Failure(target + " does not match " + source +
                      " (was it changed meanwhile?); back up again");
      }
    }
    system::syncFolder(destination);
  } catch (...) {
    // A backup that cannot be trusted is not left to be trusted.
    for (const std::string& path : made) system::removeFile(path);
    std::error_code ignored;
    std::filesystem::remove(system::toPath(destination), ignored);
    throw;
  }
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : " and ") + name;
  note(o, "backed up " + list + " from " + home.folder + " into " + destination +
              ", compared byte for byte; keep it as safe as the keys: it opens every file "
              "protected with them");
  return kExitOk;
}

// ---- restore ----

int keysRestore(const Options& o, CoreSession& s) {
  if (o.paths.size() != 2) throw UsageError("restore takes one backup folder: SRC");
  const std::string& source = o.paths[1];
  if (system::inspect(source).kind != system::Kind::Folder) {
    throw Failure("cannot read the backup " + source + ": it is not a folder");
  }
  struct Piece {
    std::string name, from, to;
    ByteString bytes;
  };
  std::vector<Piece> pieces;
  for (const char* name : kKeyFiles) {
    const std::string from = joinPath(source, name);
    // pathExists is used instead of isFile, so an entry that is no regular file goes on to
    // readInput and is not skipped as if it were absent.
    if (!pathExists(from)) continue;
    pieces.push_back({name, from, "", readInput(from, kMaxKeyFileSize)});
  }
  if (pieces.empty() || pieces.front().name != kKeystoreFileName) {
    throw Failure(source + " holds no " + kKeystoreFileName + ": it is no backup of a key home");
  }
  const KeyHome home = keyHome(s);
  std::string why;
  if (!system::makePrivateFolders(home.folder, why)) {
    throw Failure("cannot make the key home " + home.folder + ": " + why);
  }

  // Every refusal comes before anything is written.
  std::vector<Piece*> wanted;
  for (Piece& p : pieces) {
    p.to = joinPath(home.folder, p.name);
    if (!pathExists(p.to)) {
      wanted.push_back(&p);
      continue;
    }
    // An identical file needs no write and no -f. If an earlier restore stopped after the
    // keystore, running it again writes the token alone.
    if (isFile(p.to) && readInput(p.to, kMaxKeyFileSize) == p.bytes) continue;  // the same already
    // Without -f a differing file stops the whole restore, even when the other file could be
    // written; nothing has been staged at this point.
    if (!o.force) {
      throw Failure(home.folder + " holds another " + p.name +
                    " already; restoring over it loses " +
                    (p.name == kKeystoreFileName ? "it, and with it every file protected under it,"
                                                 : "the device's enrolment and keys,") +
                    " unless it is backed up (seclabel keys backup): -f replaces it");
    }
    wanted.push_back(&p);
  }
  if (wanted.empty()) {
    note(o, home.folder + " holds the keys of " + source + " already; nothing was changed");
    return kExitOk;
  }

  // Each file is complete and checked under its temporary name before any
  // takes its place.
  std::vector<std::unique_ptr<StagedFile>> staged;
  for (Piece* p : wanted) {
    // The staged files live until the function ends, so when a later one fails, those not yet
    // moved are removed by their destructors.
    staged.push_back(std::make_unique<StagedFile>(home.folder, p->name));
    staged.back()->write(p->bytes, p->to);
  }
  std::string list;
  for (size_t i = 0; i < wanted.size(); ++i) {
    try {
      // o.force is passed on, so without -f a file that appeared since the check above is still
      // refused. The keystore moves first; if the token's move then fails, the message says
      // "restored only label.keystore".
      staged[i]->moveTo(wanted[i]->to, o.force);
    } catch (const Failure& e) {
      throw Failure(std::string(e.what()) +
                    (list.empty() ? "; nothing was changed" : "; restored only " + list));
    }
    list += (list.empty() ? "" : " and ") + wanted[i]->name;
  }
  // The folder is flushed once, after the last move, so that the new names reach the disk.
  system::syncFolder(home.folder);
  note(o, "restored " + list + " from " + source + " into " + home.folder);
  return kExitOk;
}

}  // namespace

KeystoreWatch::KeystoreWatch(CoreSession& session) {
  const std::string library = session.libraryPath();
  const KeyHome home =
      findKeyHome(library.substr(0, library.size() - std::strlen(coreLibraryFileName())));
  folder_ = home.folder;
  fromVariable_ = home.source == KeyHomeSource::Variable;
  had_ = folder_.empty() || pathExists(joinPath(folder_, kKeystoreFileName));
}

void KeystoreWatch::announce(const Options& o) const {
  if (had_ || !isFile(joinPath(folder_, kKeystoreFileName))) return;
  note(o, "a new keystore was made at " + joinPath(folder_, kKeystoreFileName) +
              "; every file protected with it is lost without it: back it up with "
              "\"seclabel keys backup DEST\"");
}

std::string KeystoreWatch::whyNone() const {
  const char* from = fromVariable_ ? " (LABEL_ENGINE_HOME)" : "";
  if (folder_.empty()) return "no key home can be named: set LABEL_ENGINE_HOME, or HOME";
  const system::PathInfo info = system::inspect(folder_);
  if (info.kind == system::Kind::Missing) {
    return "the key home " + folder_ + from + " does not exist; make that folder, or name another";
  }
  if (info.kind != system::Kind::Folder)
    return "the key home " + folder_ + from + " is not a folder";
  std::string why;
  if (!system::canCreateIn(folder_, why)) {
    return "no keystore can be made in the key home " + folder_ + from + ": " + why;
  }
  return {};
}

void declareKeys(CLI::App& app, Options& o) {
  app.add_option("ACTION", o.paths, "where, backup DEST or restore SRC")->required();
  addFlag(app, "-f,--force", o.force, "restore: replace the keys in the key home");
}

int keysCommand(const Options& o, CoreSession& s) {
  const std::string& action = o.paths.front();
  if (action == "where") return keysWhere(o, s);
  if (action == "backup") return keysBackup(o, s);
  if (action == "restore") return keysRestore(o, s);
  throw UsageError("the action must be where, backup or restore");
}

}  // namespace seclabel::tool
