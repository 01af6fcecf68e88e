#include "label/record.h"  // allowed: benchmarks measure the internals they name
