#include "core/kernel/options.h"

namespace kernel {

Options g_options;

}  // namespace kernel
