// Both exports, but the info export has nothing to say.
#include "core/arm/module.h"
#include "mod_export.h"

TEST_EXPORT const arm::ModuleInfo* tq_module_info() { return nullptr; }
TEST_EXPORT void tq_module_bind(const arm::ModuleHost*) {}
