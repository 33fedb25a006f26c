// The "Save Credentials Securely" button and the profile's loading at start-up.
#include <QLineEdit>
#include <QMainWindow>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "app/ad_manager_app.h"
#include "widgets/dialogs.h"
#include "storage/connection_profile.h"
#include "storage/ou_settings.h"

namespace tavimor {

void ADManagerApp::_init_encryption() {
    try {
        // The key is loaded before the cipher is built from it; a throw from either step ends in
        // the same handler, which clears both.
        key = load_or_create_key(key_file);
        cipher.emplace(key);
    } catch (const std::exception& e) {
        // Without a usable key nothing is loaded or saved; the files stay as they are.
        key.clear();
        // An empty cipher is the mark that save_credentials and load_credentials test before they
        // touch the password.
        cipher.reset();
        dialogs().show_warning(
            root, "Warning",
            QString("The key for saved credentials could not be used:\n%1\n\n%2\n\nSaved credentials will not be "
                    "loaded or saved until the key file is restored or removed and %3 is restarted.")
                .arg(QString::fromStdString(key_file.string()), QString::fromStdString(e.what()), APP_NAME));
    }
}

void ADManagerApp::save_credentials() {
    try {
        // Thrown instead of returned, so that a missing key reaches the error dialog below and the
        // existing profile is not replaced.
        if (!cipher) throw std::runtime_error("no usable key for saved credentials (" + key_file.string() + ")");
        // The password is taken as typed, while the other fields are trimmed, because blanks at
        // its ends may belong to it.
        const std::string token = cipher->encrypt(txt_password->text().toStdString());
        const QString line = profile_line(txt_server->text().trimmed(), txt_basedn->text().trimmed(),
                                          txt_admin->text().trimmed(), QString::fromStdString(token));
        // Written beside and renamed, so a failed save keeps the previous profile;
        // readable by its owner only, since it holds the password token.
        replace_file_atomically(config_file, to_system_code_page(line), 0600);
    } catch (const std::exception& e) {
        dialogs().show_error(root, "Error", QString("Failed to save credentials: %1").arg(e.what()));
        // Without this return the success message would follow the error.
        return;
    }
    dialogs().show_info(root, "Success", "Credentials encrypted and saved securely.");
}

void ADManagerApp::load_credentials() {
    std::error_code ec;
    if (!std::filesystem::exists(config_file, ec)) return;
    try {
        std::ifstream in(config_file, std::ios::binary);
        if (!in) throw std::runtime_error(platform::errno_text(errno, config_file));
        const QStringList fields = profile_fields(from_system_code_page(std::string(std::istreambuf_iterator<char>(in), {})));
        // A profile that does not split into exactly four fields is ignored as a whole, and the
        // form stays untouched.
        if (fields.size() != 4) return;
        // The three plain fields are filled before the cipher is needed, so a lost key or a token
        // that cannot be decrypted costs the operator only the password.
        txt_server->setText(fields[0]);
        txt_basedn->setText(fields[1]);
        txt_admin->setText(fields[2]);
        if (!cipher) throw std::runtime_error("no usable key for saved credentials");
        const std::string password = cipher->decrypt(fields[3].toStdString());
        const QString text = QString::fromUtf8(password.data(), static_cast<qsizetype>(password.size()));
        // fromUtf8 replaces invalid bytes instead of failing, so the text is converted back and
        // compared. A lone byte FF would return as EF BF BD, differ, and be refused instead of
        // filling in an altered password.
        if (text.toUtf8().toStdString() != password) throw std::runtime_error("the password is not valid UTF-8");
        txt_password->setText(text);
    } catch (const std::exception& e) {
        // Failures are only logged here, so a bad profile does not raise a dialog while loading.
        _debug_log(QString("load_credentials: could not decrypt/populate saved credentials: %1").arg(e.what()));
    }
}

}  // namespace tavimor
