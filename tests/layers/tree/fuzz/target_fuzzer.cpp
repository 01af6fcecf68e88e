// SPDX-License-Identifier: Apache-2.0
#include "commands.h"    // allowed: fuzzers drive the internals they exercise (the tool's here)
#include "files/file.h"  // allowed: fuzzers drive the internals they exercise
