#include "core/host/power.h"

namespace host {

// Nothing throttles a process here.
void disablePowerThrottling() {}

}  // namespace host
