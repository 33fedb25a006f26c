#pragma once
// The saved connection profile: "secret.key" (the Fernet key) and
// "config.enc" (server|Base DN|admin|password token, in the system's code page).
#include <QString>
#include <QStringList>
#include <filesystem>
#include <string>

namespace tavimor {

// Reads the key file, or creates it (readable and writable by its owner only)
// with a new key when it does not exist. Throws std::runtime_error when the
// file cannot be read or created, InvalidKey when it holds no valid key.
std::string load_or_create_key(const std::filesystem::path& key_file);

// Text in the system's code page (the locale's encoding); throws
// std::runtime_error for a character that it cannot represent.
std::string to_system_code_page(const QString& text);
// Throws std::runtime_error for bytes that are not valid in that code page.
QString from_system_code_page(const std::string& bytes);

// The one line of config.enc.
QString profile_line(const QString& server, const QString& basedn, const QString& admin, const QString& token);
// The fields of a profile line, split at every "|".
QStringList profile_fields(const QString& line);

}  // namespace tavimor
