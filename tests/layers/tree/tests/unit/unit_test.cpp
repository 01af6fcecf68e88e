#include "api/object.h"       // allowed: tests reach any internal
#include "engine_internal.h"  // allowed: tests reach any internal
