// SPDX-License-Identifier: Apache-2.0
#include "api/object.h"       // allowed: tests reach any internal
#include "engine_internal.h"  // allowed: tests reach any internal
