// SPDX-License-Identifier: Apache-2.0
#include "config/settings.h"  // allowed: its own folder

#include "api/object.h"      // breaks: config calls nothing above it
#include "engine/binding.h"  // allowed: the device is reached through the engine
#include "files/file.h"      // breaks: files and config do not use each other
#include "platform/seam.h"   // allowed: the seam is below every layer
