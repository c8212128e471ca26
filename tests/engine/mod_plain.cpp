// A library that is no game module: it has neither export.
#include "mod_export.h"

TEST_EXPORT int plain_answer() { return 42; }
