/*
 * Keeps one on/off choice in a JSON file. Loading and saving both start from read_settings, which
 * turns a missing, malformed or non-object file into an empty object.
 */
#include "storage/audit_settings.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "platform/file_writes.h"

namespace tavimor {

namespace {

constexpr const char* SYSTEM_LOG_KEY = "system_log";

nlohmann::ordered_json read_settings(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return nlohmann::ordered_json::object();
    // The false turns parse exceptions off, so bad text gives a discarded value that is_object
    // rejects.
    auto data = nlohmann::ordered_json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    return data.is_object() ? data : nlohmann::ordered_json::object();
}

}  // namespace

bool load_system_log_setting(const std::filesystem::path& file) {
    const auto data = read_settings(file);
    // The order matters: operator[] on a const object needs the key to exist, and the type check
    // keeps get from throwing on "true" or 1.
    return data.contains(SYSTEM_LOG_KEY) && data[SYSTEM_LOG_KEY].is_boolean() && data[SYSTEM_LOG_KEY].get<bool>();
}

Result<Done> save_system_log_setting(const std::filesystem::path& file, bool on) {
    try {
        auto data = read_settings(file);
        data[SYSTEM_LOG_KEY] = on;
        replace_file_atomically(file, data.dump(2) + "\n");
        return done();
    } catch (const std::exception& e) {
        return Result<Done>::failed(QString("Could not save settings: ") + QString::fromStdString(e.what()));
    }
}

}  // namespace tavimor
