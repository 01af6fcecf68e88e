// SPDX-License-Identifier: Apache-2.0
#include "home.h"

#include <atomic>

#include "device.h"
#include "keystore.h"
#include "label_engine.h"
#include "platform.h"

namespace labelengine {
namespace {

std::atomic<bool> g_ownFolderNoted{false};

void NoteOwnFolder(const std::string& own, const std::string& user) {
  // The atomic exchange lets just one caller see false, so threads racing here still produce a
  // single note.
  if (g_ownFolderNoted.exchange(true)) return;
  std::string note = "label engine: keys kept in the engine's own folder " + own;
  if (user.empty()) {
    note += ", since no per-user folder can be named";
  } else {
    note += ", since " + user + " holds none; move " + kKeystoreFileName + " and " +
            kTokenFileName + " together into " + user + " so that a clean build cannot lose them";
  }
  platform::DebugOutput(note.c_str());
}

}  // namespace

int32_t EngineHome(bool create, std::string* home) {
  if (platform::HomeVariable(home)) return LABEL_OK;
  std::string user, own;
  const bool haveUser = platform::UserDataHome(&user);
  const bool haveOwn = platform::ModuleFolder(&own);
  if (haveOwn) {
    // The keystore decides first: losing it loses every protected file.
    for (const char* name : {kKeystoreFileName, kTokenFileName}) {
      // The user's copy is tested first, so a keystore there ends the search before tokens are
      // compared. If the user's folder has only a token and the engine's own has a keystore, the
      // first pass already picks the latter.
      if (haveUser && platform::PathExists(platform::JoinPath(user, name))) break;
      if (platform::PathExists(platform::JoinPath(own, name))) {
        NoteOwnFolder(own, user);
        *home = own;
        return LABEL_OK;
      }
    }
  }
  if (!haveUser) return LABEL_E_NO_HOME;
  // A failure to make the folder shows as the failure to create the file.
  if (create) (void)platform::MakePrivateFolders(user);
  *home = user;
  return LABEL_OK;
}

}  // namespace labelengine
