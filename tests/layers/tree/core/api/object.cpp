// SPDX-License-Identifier: Apache-2.0
#include "api/object.h"  // allowed: its own folder

#include <vector>  // allowed: the standard library is no folder of the project

#include "common/der/der.h"       // allowed: common/ is for every folder
#include "config/settings.h"      // allowed: the object uses every layer below it
#include "engine/binding.h"       // allowed: the object uses every layer below it
#include "files/file.h"           // allowed: the object uses every layer below it
#include "label/record.h"         // allowed: the object uses every layer below it
#include "platform/seam.h"        // allowed: the object uses every layer below it
#include "seclabel/public.h"      // allowed: the public header is for every folder
#include "third_party/missing.h"  // allowed: no file of the tree, so a package's header
