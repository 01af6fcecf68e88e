// SPDX-License-Identifier: Apache-2.0
// The engine home: the one folder that holds the engine's keystore and token.
#pragma once

#include <cstdint>
#include <string>

namespace labelengine {

// Finds the engine home, looked up afresh on every call:
//   1. the folder named by LABEL_ENGINE_HOME when it is set and not empty,
//      used as it is (never created);
//   2. else the user's own folder (platform::UserDataHome), except while
//      files of an older build sit in the engine's own folder and the user's
//      folder has none of their kind: a keystore there and none in the user's
//      folder, or, with a keystore in neither, a token there and none in the
//      user's folder. Then the engine's own folder stays the home, so that
//      keys are never left behind or moved without the user's knowing, and a
//      note saying so, and where to move them, goes to the debugger output
//      once per process.
// With `create`, a user's folder that is missing is made, owner-only, so that
// a file can be created in it; otherwise nothing is made. Returns LABEL_OK or
// LABEL_E_NO_HOME (no folder can be named); *home is empty on failure.
int32_t EngineHome(bool create, std::string* home);

}  // namespace labelengine
