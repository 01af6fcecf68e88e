// SPDX-License-Identifier: Apache-2.0
#include "der/der_types.h"   // allowed: common/ is for every folder, named from inside it too
#include "engine/binding.h"  // breaks: labels are pure logic, without the engine
#include "files/file.h"      // breaks: the label layer never includes files
#include "label/record.h"    // allowed: its own folder
#include "platform/seam.h"   // breaks: labels are pure logic, without the system
