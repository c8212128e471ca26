// A module of a later interface version, but the right kit hash.
#include "core/arm/module.h"
#include "mod_export.h"

namespace {
arm::Clock g_clock;
}

TEST_EXPORT const arm::ModuleInfo* tq_module_info() {
  static const arm::ModuleInfo info{
      arm::kModuleAbi + 1, 0, TQ_KIT_HASH, nullptr, 0, &g_clock, nullptr};
  return &info;
}
TEST_EXPORT void tq_module_bind(const arm::ModuleHost*) {}
