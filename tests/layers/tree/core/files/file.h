// SPDX-License-Identifier: Apache-2.0
// Files: a middle layer.
// #include "api/object.h" (allowed: a comment is no include)
#include <api/object.h>  // breaks: angle brackets find the project's headers too

#include "api/object.h"       // breaks: files sit below the object
#include "config/settings.h"  // breaks: files and config do not use each other
#include "label/record.h"     // allowed: protected files carry labels
#include "label_engine.h"     // breaks: only the engine binding sees the engine's declarations
#include "local.h"            // allowed: its own folder
#include "platform/seam.h"    // allowed: the seam is below every layer
