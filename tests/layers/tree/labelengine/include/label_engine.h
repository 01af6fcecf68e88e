// SPDX-License-Identifier: Apache-2.0
#include "engine_internal.h"  // breaks: the engine's public header shows no internals
#include "sm3_context.h"      // allowed: the shared SM3 context
