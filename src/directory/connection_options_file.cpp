#include "directory/connection_options_file.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "platform/file_writes.h"

namespace tavimor {

ConnectOptions load_connection_options(const std::filesystem::path& file) {
    ConnectOptions options;
    std::ifstream in(file, std::ios::binary);
    if (!in) return options;
    const auto data = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    if (!data.is_object()) return options;
    // Only a real true turns a choice on; anything else keeps the safe default.
    auto flag = [&](const char* key) { return data.contains(key) && data[key].is_boolean() && data[key].get<bool>(); };
    options.use_kerberos = flag("use_kerberos");
    options.allow_unencrypted = flag("allow_unencrypted");
    // Timeouts from 1 second to an hour; anything else keeps the default.
    auto seconds = [&](const char* key, int& out) {
        if (data.contains(key) && data[key].is_number_integer()) {
            const auto value = data[key].get<long long>();
            if (value >= 1 && value <= 3600) out = static_cast<int>(value);
        }
    };
    seconds("connect_timeout_seconds", options.connect_timeout_seconds);
    seconds("operation_timeout_seconds", options.operation_timeout_seconds);
    // CA certificates trusted beside the system's roots; a relative path is
    // taken from the settings file's own folder.
    if (data.contains("ca_file") && data["ca_file"].is_string()) {
        const std::filesystem::path ca_file = data["ca_file"].get<std::string>();
        if (!ca_file.empty())
            options.ca_file = (ca_file.is_absolute() ? ca_file : file.parent_path() / ca_file).string();
    }
    // The Kerberos realm of a name typed without its domain, when the Base
    // DN does not spell it; only a plain realm name ("CORP.EXAMPLE.COM").
    if (data.contains("realm") && data["realm"].is_string()) {
        const std::string realm = data["realm"].get<std::string>();
        if (!realm.empty() &&
            realm.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-") ==
                std::string::npos)
            options.realm = realm;
    }
    return options;
}

void save_connection_options(const std::filesystem::path& file, const ConnectOptions& options) {
    nlohmann::ordered_json data;
    data["use_kerberos"] = options.use_kerberos;
    data["allow_unencrypted"] = options.allow_unencrypted;
    data["connect_timeout_seconds"] = options.connect_timeout_seconds;
    data["operation_timeout_seconds"] = options.operation_timeout_seconds;
    if (!options.ca_file.empty()) data["ca_file"] = options.ca_file;
    if (!options.realm.empty()) data["realm"] = options.realm;
    replace_file_atomically(file, data.dump(2) + "\n");
}

}  // namespace tavimor
