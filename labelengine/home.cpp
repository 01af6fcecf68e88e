// SPDX-License-Identifier: Apache-2.0
#include "home.h"

#include <atomic>

#include "device.h"
#include "key_home/key_home_rule.h"
#include "keystore.h"
#include "label_engine.h"
#include "platform.h"

namespace labelengine {
namespace {

std::atomic<bool> g_ownFolderNoted{false};

void NoteOwnFolder(const std::string& own, const std::string& user) {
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
  if (!platform::UserDataHome(&user)) user.clear();
  if (!platform::ModuleFolder(&own)) own.clear();
  auto exists = [](const std::string& folder, const char* name) {
    return platform::PathExists(platform::JoinPath(folder, name));
  };
  switch (seclabel::key_home::choose(std::string(), user, own, exists)) {
    case seclabel::key_home::Source::EngineFolder:
      NoteOwnFolder(own, user);
      *home = own;
      return LABEL_OK;
    case seclabel::key_home::Source::UserFolder:
      // A failure to make the folder shows as the failure to create the file.
      if (create) (void)platform::MakePrivateFolders(user);
      *home = user;
      return LABEL_OK;
    default:
      return LABEL_E_NO_HOME;
  }
}

}  // namespace labelengine
