#include "core/cart/info.h"

namespace cart {

Info::~Info() = default;

}  // namespace cart
