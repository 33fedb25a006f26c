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

#include <optional>

#include "storage/fernet.h"
#include "storage/result.h"

namespace tavimor {

// This user's saved connection profile: the key file and the encrypted profile file.
class ProfileStore {
public:
    ProfileStore(std::filesystem::path key_file, std::filesystem::path config_file)
        : key_file_(std::move(key_file)), config_file_(std::move(config_file)) {}

    // Reads or creates the key. On failure, the reason; nothing is then
    // loaded or saved, and both files stay as they are.
    Result<Done> open_key();
    const std::filesystem::path& key_file() const { return key_file_; }

    // Writes the profile (readable by its owner only); a failure gives the
    // operator's text with the reason.
    Result<Done> save(const QString& server, const QString& basedn, const QString& admin,
                      const std::string& password) const;
    struct Saved {
        QString server, basedn, admin, password;
    };
    // The saved profile with its password decrypted; nothing when there is
    // none or its line does not hold four fields; the reason when it cannot
    // be read, or (with the other fields, and no password) decrypted.
    Result<std::optional<Saved>> load() const;

private:
    QString decrypt_password(const QString& token) const;

    std::filesystem::path key_file_;
    std::filesystem::path config_file_;
    std::optional<Fernet> cipher_;  // nothing when the key file could not be used
};

}  // namespace tavimor
