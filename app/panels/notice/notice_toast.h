#pragma once

#include "theme/widget_kit.h"

namespace corvana {

// The studio's notice is the kit's toast in its studio placement.
using NoticeToast = Toast;

} // namespace corvana
