// SPDX-License-Identifier: Apache-2.0
#include "files/file.h"       // breaks: the demonstration is a caller like any other
#include "label_engine.h"     // breaks: the demonstration does not name engine statuses
#include "seclabel/public.h"  // allowed: the public header
