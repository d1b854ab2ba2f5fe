#pragma once

#include "theme/widget_kit.h"

namespace corvana {

// The window-wide notice is the kit's toast (Toast::showOn).
using TransientNotice = Toast;

} // namespace corvana
