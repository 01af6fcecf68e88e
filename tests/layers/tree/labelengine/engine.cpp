// SPDX-License-Identifier: Apache-2.0
#include "api/object.h"       // breaks: the engine never sees the core
#include "common/der/der.h"   // allowed: common/ is for every folder
#include "engine_internal.h"  // allowed: its own folder
#include "label_engine.h"     // allowed: the engine's own public header
#include "seclabel/public.h"  // allowed: the public headers list the engine's statuses
