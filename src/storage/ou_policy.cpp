#include "storage/ou_policy.h"

#include <QStringList>
#include <stdexcept>
#include <variant>

namespace tavimor {

OuPolicy::OuPolicy(std::filesystem::path restrictions_file, std::filesystem::path favorites_file)
    : restrictions_file_(std::move(restrictions_file)), favorites_file_(std::move(favorites_file)) {}

namespace {

namespace fs = std::filesystem;

QString path_text(const fs::path& p) { return QString::fromStdString(p.string()); }

// Renames an unreadable settings file to "{stem}.unreadable{ext}" beside it
// (numbered when that name is taken), so that no save replaces it. Gives the
// new path, or the reason it could not be moved.
std::variant<fs::path, QString> move_aside(const fs::path& file) {
    const std::string stem = file.stem().string(), ext = file.extension().string();
    for (int n = 1; n < 1000; ++n) {
        const std::string suffix = n == 1 ? ".unreadable" : ".unreadable-" + std::to_string(n);
        const fs::path aside = file.parent_path() / (stem + suffix + ext);
        std::error_code ec;
        if (fs::exists(fs::symlink_status(aside, ec))) continue;
        fs::rename(file, aside, ec);
        if (ec) return QString::fromStdString(ec.message());
        return aside;
    }
    return QString("every name for it is taken");
}

}  // namespace

QString OuPolicy::load(const std::function<void(const QString&)>& debug_log) {
    restrictions_ = {};
    favorites_.clear();
    restrictions_file_kept_ = favorites_file_kept_ = false;
    QStringList notices;
    // What the operator is told about one unreadable file; `kept` is set when it stays in place.
    auto set_aside = [&](const fs::path& file, const std::exception& e, const QString& consequence, bool& kept) {
        QString text = path_text(file.filename()) + " could not be read (" + QString::fromStdString(e.what()) + ").\n";
        const auto moved = move_aside(file);
        if (const auto* aside = std::get_if<fs::path>(&moved)) {
            text += "It was kept as " + path_text(*aside) + ".\n";
        } else {
            kept = true;
            text += "It could not be moved aside (" + std::get<QString>(moved) + ") and stays as " + path_text(file) +
                    "; nothing will be saved over it.\n";
        }
        notices << text + consequence;
    };
    std::error_code ec;
    if (fs::exists(restrictions_file_, ec)) {
        try {
            restrictions_ = load_ou_restrictions_file(restrictions_file_);
        } catch (const std::exception& e) {
            debug_log(QString("_load_ou_restrictions: could not read %1, using unrestricted defaults: %2")
                          .arg(path_text(restrictions_file_), QString::fromStdString(e.what())));
            set_aside(restrictions_file_, e, "OU restrictions are off until it is fixed.", restrictions_file_kept_);
        }
    }
    if (fs::exists(favorites_file_, ec)) {
        try {
            favorites_ = load_favorite_ous_file(favorites_file_);
        } catch (const std::exception& e) {
            debug_log(QString("_load_favorite_ous: could not read %1, using empty list: %2")
                          .arg(path_text(favorites_file_), QString::fromStdString(e.what())));
            set_aside(favorites_file_, e, "The favourite OUs are empty until it is fixed.", favorites_file_kept_);
        }
    }
    if (notices.isEmpty()) return {};
    return notices.join("\n\n") + "\n\nTo fix it, repair the file, give it its own name again and restart Tavimor.";
}

namespace {

// Writes `content` over `file` unless the file was kept because it could not
// be read at start-up; `failure` opens the text that says why not.
Result<Done> save_over(const std::filesystem::path& file, bool kept, const std::string& content,
                       const QString& failure) {
    if (kept)
        return Result<Done>::failed(failure + QString::fromStdString(file.string()) +
                                    " could not be read at start-up and is kept unchanged.");
    try {
        replace_file_atomically(file, content);
    } catch (const std::exception& e) {
        return Result<Done>::failed(failure + QString::fromStdString(e.what()));
    }
    return done();
}

}  // namespace

Result<Done> OuPolicy::save_restrictions() const {
    return save_over(restrictions_file_, restrictions_file_kept_, ou_restrictions_json(restrictions_),
                     "Could not save settings: ");
}

Result<Done> OuPolicy::save_favorites() const {
    return save_over(favorites_file_, favorites_file_kept_, favorite_ous_json(favorites_),
                     "Could not save favorites: ");
}

std::optional<QString> OuPolicy::refusal(OuRule rule, const QString& dn, const QString& shown_name) const {
    const bool users = rule == OuRule::CreateUser || rule == OuRule::MoveUser || rule == OuRule::EnableDisableUser ||
                       rule == OuRule::ResetPassword;
    const bool enabled = users ? restrictions_.user_restriction_enabled : restrictions_.computer_restriction_enabled;
    const auto& allowed = users ? restrictions_.user_allowed_ous : restrictions_.computer_allowed_ous;
    if (!enabled || is_within_any_ou(dn, allowed)) return std::nullopt;
    QString opening;
    switch (rule) {
    case OuRule::CreateUser: opening = "New users can only be created within one of these OUs"; break;
    case OuRule::MoveUser: opening = "Users can only be moved within one of these OUs"; break;
    case OuRule::EnableDisableUser:
        opening = "This tool is only allowed to enable/disable accounts within one of these OUs";
        break;
    case OuRule::ResetPassword:
        opening = "This tool is only allowed to reset passwords of accounts within one of these OUs";
        break;
    case OuRule::MoveComputer: opening = "Computers can only be moved within one of these OUs"; break;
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
