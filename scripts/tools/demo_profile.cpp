// Writes a saved connection profile (secret.key and config.enc) into a data
// folder, for the demo domain: the fields come from the environment
// (DC_HOST, DC_BASEDN, DC_ADMIN, DC_PASSWORD) so the password never shows on
// a command line. With DC_CA set, the connection settings also name that CA
// file as trusted ("ca_file"). Usage: tavimor_demo_profile DATA_FOLDER
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "storage/connection_options_file.h"
#include "storage/connection_profile.h"
#include "storage/fernet.h"
#include "storage/ou_settings.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DATA_FOLDER\n", argv[0]);
        return 2;
    }
    auto env = [](const char* name) { const char* v = std::getenv(name); return QString::fromUtf8(v ? v : ""); };
    try {
        const std::filesystem::path folder = argv[1];
        std::filesystem::create_directories(folder);
        tavimor::Fernet cipher(tavimor::load_or_create_key(folder / "secret.key"));
        const QString token = QString::fromStdString(cipher.encrypt(env("DC_PASSWORD").toStdString()));
        const QString line = tavimor::profile_line(env("DC_HOST"), env("DC_BASEDN"), env("DC_ADMIN"), token);
        tavimor::replace_file_atomically(folder / "config.enc", tavimor::to_system_code_page(line), 0600);
        if (!env("DC_CA").isEmpty()) {
            const auto settings = folder / "connection_settings.json";
            tavimor::ConnectOptions options = tavimor::load_connection_options(settings);
            options.ca_file = env("DC_CA").toStdString();
            tavimor::save_connection_options(settings, options);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "demo profile: %s\n", e.what());
        return 1;
    }
    return 0;
}
