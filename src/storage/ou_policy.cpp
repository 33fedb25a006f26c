#include "storage/ou_policy.h"

namespace tavimor {

OuPolicy::OuPolicy(std::filesystem::path restrictions_file, std::filesystem::path favorites_file)
    : restrictions_file_(std::move(restrictions_file)), favorites_file_(std::move(favorites_file)) {}

void OuPolicy::load(const std::function<void(const QString&)>& debug_log) {
    auto file_text = [](const std::filesystem::path& p) { return QString::fromStdString(p.string()); };
    restrictions_ = {};
    favorites_.clear();
    std::error_code ec;
    if (std::filesystem::exists(restrictions_file_, ec)) {
        try {
            restrictions_ = load_ou_restrictions_file(restrictions_file_);
        } catch (const std::exception& e) {
            debug_log(QString("_load_ou_restrictions: could not read %1, using unrestricted defaults: %2")
                          .arg(file_text(restrictions_file_), QString::fromStdString(e.what())));
        }
    }
    if (std::filesystem::exists(favorites_file_, ec)) {
        try {
            favorites_ = load_favorite_ous_file(favorites_file_);
        } catch (const std::exception& e) {
            debug_log(QString("_load_favorite_ous: could not read %1, using empty list: %2")
                          .arg(file_text(favorites_file_), QString::fromStdString(e.what())));
        }
    }
}

void OuPolicy::save_restrictions() const {
    replace_file_atomically(restrictions_file_, ou_restrictions_json(restrictions_));
}

void OuPolicy::save_favorites() const { replace_file_atomically(favorites_file_, favorite_ous_json(favorites_)); }

std::optional<QString> OuPolicy::refusal(OuRule rule, const QString& dn, const QString& shown_name) const {
    const bool users = rule == OuRule::CreateUser || rule == OuRule::MoveUser || rule == OuRule::EnableDisableUser;
    const bool enabled = users ? restrictions_.user_restriction_enabled : restrictions_.computer_restriction_enabled;
    const auto& allowed = users ? restrictions_.user_allowed_ous : restrictions_.computer_allowed_ous;
    if (!enabled || is_within_any_ou(dn, allowed)) return std::nullopt;
    QString opening;
    switch (rule) {
    case OuRule::CreateUser:
        opening = "New users can only be created within one of these OUs";
        break;
    case OuRule::MoveUser:
        opening = "Users can only be moved within one of these OUs";
        break;
    case OuRule::EnableDisableUser:
        opening = "This tool is only allowed to enable/disable accounts within one of these OUs";
        break;
    case OuRule::MoveComputer:
        opening = "Computers can only be moved within one of these OUs";
        break;
    case OuRule::EnableDisableComputer:
        opening = "This tool is only allowed to enable/disable computers within one of these OUs";
        break;
    }
    return opening + " (see Settings tab):\n\n" + allowed_ou_list_text(allowed) + "\n\n'" + shown_name +
           "' is outside those OUs.";
}

std::optional<std::vector<OuRef>> OuPolicy::destination_roots(bool users) const {
    const bool enabled = users ? restrictions_.user_restriction_enabled : restrictions_.computer_restriction_enabled;
    const auto& allowed = users ? restrictions_.user_allowed_ous : restrictions_.computer_allowed_ous;
    if (enabled && !allowed.empty()) return allowed;
    return std::nullopt;
}

}  // namespace tavimor
