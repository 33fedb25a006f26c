#pragma once

namespace tavimor {

// The application icon as Base64 PNG text.
extern const char* const APP_ICON_B64;

}  // namespace tavimor
