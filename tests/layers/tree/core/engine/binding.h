// SPDX-License-Identifier: Apache-2.0
#include <label_engine.h>  // allowed: the engine's declarations fix the function types

#include "config/settings.h"  // breaks: the engine binding is below config
#include "platform/seam.h"    // allowed: the seam is below the engine
#include "sm3_context.h"      // allowed: the engine's shared SM3 context
