#pragma once
// The connection choices kept beside the saved profile, in their own small
// file ("connection_settings.json"), so that config.enc keeps its format.
#include <filesystem>

#include "directory/directory_connection.h"

namespace tavimor {

// The choices saved in `file`; the defaults (encrypted, password sign-in)
// when it is missing or cannot be read.
ConnectOptions load_connection_options(const std::filesystem::path& file);
// Writes the choices and the timeouts. Throws std::runtime_error.
void save_connection_options(const std::filesystem::path& file, const ConnectOptions& options);

}  // namespace tavimor
