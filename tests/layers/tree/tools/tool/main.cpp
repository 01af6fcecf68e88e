// SPDX-License-Identifier: Apache-2.0
#include "api/object.h"       // breaks: the tool sees the core only through the public header
#include "commands.h"         // allowed: its own folder
#include "common/der/der.h"   // allowed: common/ is for every folder
#include "engine_internal.h"  // breaks: not the engine's internals
#include "label_engine.h"     // breaks: the engine's statuses come from the public headers
#include "platform/seam.h"    // breaks: the tool has its own platform files
#include "seclabel/public.h"  // allowed: the public header
