// Writes a saved connection profile (secret.key and config.enc) into a data
// folder, for the demo domain: the fields come from the environment
// (DC_HOST, DC_BASEDN, DC_ADMIN, DC_PASSWORD) so the password never shows on
// a command line. With DC_CA set, the connection settings also name that CA
// file as trusted ("ca_file"). Usage: tavimor_demo_profile DATA_FOLDER
// With --check, reads the profile in DATA_FOLDER instead (saved by this or
// another build of the program, the Windows one included) and exits 0 only
// when its fields and password are those of the environment.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "directory/connection_options_file.h"
#include "storage/connection_profile.h"
#include "storage/fernet.h"
#include "storage/ou_settings.h"

namespace {

QString env(const char* name) {
    const char* v = std::getenv(name);
    return QString::fromUtf8(v ? v : "");
}

int check_profile(const std::filesystem::path& folder) {
    tavimor::ProfileStore store(folder / "secret.key", folder / "config.enc");
    const auto opened = store.open_key();
    const auto loaded = store.load();
    if (!opened.ok() || !loaded.error.isEmpty() || !*loaded.value) {
        std::fprintf(stderr, "demo profile: no readable profile in %s (%s)\n", folder.string().c_str(),
                     qPrintable(opened.ok() ? loaded.error : opened.error));
        return 1;
    }
    const auto& saved = **loaded.value;
    if (QStringList{saved.server, saved.basedn, saved.admin} !=
            QStringList{env("DC_HOST"), env("DC_BASEDN"), env("DC_ADMIN")} ||
        saved.password != env("DC_PASSWORD")) {
        std::fprintf(stderr, "demo profile: the profile holds %s|%s|%s and another password than DC_PASSWORD\n",
                     qPrintable(saved.server), qPrintable(saved.basedn), qPrintable(saved.admin));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool check = argc == 3 && std::string(argv[1]) == "--check";
    if (argc != 2 && !check) {
        std::fprintf(stderr, "usage: %s [--check] DATA_FOLDER\n", argv[0]);
        return 2;
    }
    try {
        if (check) return check_profile(argv[2]);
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
