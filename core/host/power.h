#pragma once
// Asks the system not to slow the process down to save power (Windows' power throttling).

namespace host {

void disablePowerThrottling();

}  // namespace host
