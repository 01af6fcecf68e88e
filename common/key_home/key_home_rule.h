// SPDX-License-Identifier: Apache-2.0
// The key-home rule, written once for the engine that keeps its keys there and for the tool that
// names the folder without asking the engine. Header-only, standard library only.
#ifndef SECLABEL_COMMON_KEY_HOME_KEY_HOME_RULE_H_
#define SECLABEL_COMMON_KEY_HOME_KEY_HOME_RULE_H_

#include <string>

namespace seclabel::key_home {

inline constexpr char kKeystoreFileName[] = "label.keystore";
inline constexpr char kTokenFileName[] = "label.token";

enum class Source {
  None,          // no folder can be named
  Variable,      // LABEL_ENGINE_HOME
  UserFolder,    // the per-user folder
  EngineFolder,  // an older build's keys in the engine's own folder
};

// The rule: the variable's folder when it is not empty; else the engine's own folder while it
// holds a keystore and the user's folder none, or, with a keystore in neither, a token and the
// user's folder none (the keystore decides first: losing it loses every protected file); else the
// user's folder, None when it is empty. An empty folder is one that cannot be named.
// `exists(folder, name)` tells whether the file `name` in `folder` is there.
template <typename Exists>
Source choose(const std::string& variable, const std::string& userFolder,
              const std::string& engineFolder, Exists&& exists) {
  if (!variable.empty()) return Source::Variable;
  if (!engineFolder.empty()) {
    for (const char* name : {kKeystoreFileName, kTokenFileName}) {
      if (!userFolder.empty() && exists(userFolder, name)) break;
      if (exists(engineFolder, name)) return Source::EngineFolder;
    }
  }
  return userFolder.empty() ? Source::None : Source::UserFolder;
}

}  // namespace seclabel::key_home

#endif  // SECLABEL_COMMON_KEY_HOME_KEY_HOME_RULE_H_
