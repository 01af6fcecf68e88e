// SPDX-License-Identifier: Apache-2.0
#include "engine/binding.h"   // breaks: the seam is the bottom layer
#include "seclabel/public.h"  // allowed: the public header is for every folder
