// SPDX-License-Identifier: Apache-2.0
// Where the label engine keeps its keys: the key home, found by the rule
// the reference engine follows (README, "Where the keys live"), so that the
// tool names the folder the engine uses without asking the engine.
#ifndef SECLABEL_TOOLS_SECLABEL_KEY_HOME_H_
#define SECLABEL_TOOLS_SECLABEL_KEY_HOME_H_

#include <functional>
#include <string>

namespace seclabel::tool {

inline constexpr char kKeystoreFileName[] = "label.keystore";
inline constexpr char kTokenFileName[] = "label.token";

enum class KeyHomeSource {
  None,          // no folder can be named
  Variable,      // LABEL_ENGINE_HOME
  UserFolder,    // the per-user folder
  EngineFolder,  // an older build's keys in the engine's own folder
};

struct KeyHome {
  std::string folder;
  KeyHomeSource source = KeyHomeSource::None;
};

// The rule: the variable's folder when it is not empty; else the engine's
// own folder while it holds a keystore and the user's folder none, or, with
// a keystore in neither, a token and the user's folder none; else the
// user's folder (None when it is empty). exists tells whether a path names
// anything.
KeyHome chooseKeyHome(const std::string& variable, const std::string& userFolder,
                      const std::string& engineFolder,
                      const std::function<bool(const std::string&)>& exists);

// The key home of this process: LABEL_ENGINE_HOME, the per-user folder
// (system::userKeyFolder) and engineFolder, the folder the engine is loaded
// from, which is the core library's.
KeyHome findKeyHome(const std::string& engineFolder);

// Whether path names anything, as the engine asks: a path that cannot be
// looked at for another reason than its absence counts as there.
bool pathExists(const std::string& path);

// folder and name joined by the system's separator.
std::string joinPath(const std::string& folder, const std::string& name);

}  // namespace seclabel::tool

#endif  // SECLABEL_TOOLS_SECLABEL_KEY_HOME_H_
