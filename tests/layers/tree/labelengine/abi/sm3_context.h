#include <cstdint>  // allowed: the standard library

#include "label_engine.h"  // breaks: the shared declaration includes nothing else
