// SPDX-License-Identifier: Apache-2.0
// The key home: where the label engine keeps its keys, a verified backup of
// them, and putting a backup back.
#ifndef SECLABEL_TOOLS_SECLABEL_KEYS_COMMANDS_H_
#define SECLABEL_TOOLS_SECLABEL_KEYS_COMMANDS_H_

#include "commands.h"

namespace seclabel::tool {

void declareKeys(CLI::App& app, Options& o);

// The keystore the engine makes on its first need, seen from the tool: made
// before the work that may need it, it remembers whether the key home held
// a keystore, so that the user is told once, when a new one appears, where
// it is and how to keep it safe.
class KeystoreWatch {
 public:
  explicit KeystoreWatch(CoreSession& session);
  // The notice on standard error, when a keystore is there now that was
  // not before (not with --quiet).
  void announce(const Options& o) const;
  // Why the engine found no keystore and could make none, for its
  // LABEL_E_NO_KEYSTORE: the key home that does not exist, or is no folder.
  std::string whyNone() const;

 private:
  std::string folder_;
  bool fromVariable_ = false;
  bool had_ = true;
};
int keysCommand(const Options& o, CoreSession& session);

// The command's name, usage, summary and help, with the two functions that carry it out. The help
// describes rules kept in keysBackup, keysRestore and chooseKeyHome, so a change to those has to
// be carried over here by hand.
inline constexpr Command kKeysCommand = {
    "keys",
    "where | backup DEST | restore SRC [-f]",
    "where the engine keeps its keys; back them up, put them back",
    "Losing the key home loses every file protected with it: keep a backup\n"
    "wherever you keep other secrets, and as safe, since it opens those files.\n"
    "Actions:\n"
    "  where\n"
    "      Prints the key home: LABEL_ENGINE_HOME when it is set, else the\n"
    "      per-user folder (POSIX ${XDG_DATA_HOME:-$HOME/.local/share}/seclabel,\n"
    "      Windows %LOCALAPPDATA%\\seclabel), else an older build's engine folder\n"
    "      while it still holds a keystore.\n"
    "  backup DEST\n"
    "      Copies label.keystore, and label.token when there is one, into the new\n"
    "      folder DEST (open to its owner alone; the files too), then compares the\n"
    "      copies with the originals byte for byte. A failed backup leaves no DEST.\n"
    "  restore SRC\n"
    "      Puts the files of a backup folder SRC into the key home. A keystore or\n"
    "      token there already is kept unless -f, since it would be lost. Each file\n"
    "      is written under a temporary name, checked, and only then renamed, so no\n"
    "      keystore is ever left half-copied.\n",
    declareKeys,
    keysCommand};

}  // namespace seclabel::tool

#endif  // SECLABEL_TOOLS_SECLABEL_KEYS_COMMANDS_H_
