// Storage for the property set GUIDs of mvfx/driver.h: the one source of the
// manager library that defines them.
#define MVFX_DEFINE_GUIDS
#include "mvfx/driver.h"
