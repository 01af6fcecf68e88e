// SPDX-License-Identifier: Apache-2.0
#include "common/der/der_types.h"  // allowed: its own folder
#include "seclabel/public.h"       // breaks: common/ includes nothing of the project outside it
