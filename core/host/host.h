#pragma once
// The whole host layer, the program's view of the operating system, one header a concern:
// include the one a file needs. Declarations name nothing of any OS; each system has its own
// implementation files (*_posix.cpp, *_win32.cpp).

#include "core/host/address_space.h"
#include "core/host/fault.h"
#include "core/host/file.h"
#include "core/host/library.h"
#include "core/host/path.h"
#include "core/host/process.h"
#include "core/host/text.h"
