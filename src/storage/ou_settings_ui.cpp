// Loading and saving the OU restriction and favourite settings at start-up
// and after every change; the domain scope offered when no restriction applies.
#include <QLineEdit>
#include <QMainWindow>

#include "app/ad_manager_app.h"
#include "widgets/dialogs.h"

namespace tavimor {

void ADManagerApp::_load_ou_restrictions() {
    // The reset comes first, so a missing or unreadable file leaves both restrictions off and both
    // lists empty instead of keeping values from an earlier load.
    user_restriction_enabled = false;
    user_allowed_ous.clear();
    computer_restriction_enabled = false;
    computer_allowed_ous.clear();
    const auto& file = paths().OU_RESTRICTIONS_FILE;
    std::error_code ec;
    // With the error_code overload a failed check does not throw; it returns false and is handled
    // like a missing file, without a log entry.
    if (!std::filesystem::exists(file, ec)) return;
    try {
        // Loads into a local first: if the computer list is malformed after the user list was
        // read, the throw leaves the members at their defaults and not half filled.
        OuRestrictions loaded = load_ou_restrictions_file(file);
        user_restriction_enabled = loaded.user_restriction_enabled;
        user_allowed_ous = std::move(loaded.user_allowed_ous);
        computer_restriction_enabled = loaded.computer_restriction_enabled;
        computer_allowed_ous = std::move(loaded.computer_allowed_ous);
    } catch (const std::exception& e) {
        _debug_log(QString("_load_ou_restrictions: could not read %1, using unrestricted defaults: %2")
                       .arg(QString::fromStdString(file.string()), QString::fromStdString(e.what())));
    }
}

void ADManagerApp::_load_favorite_ous() {
    // Cleared before the file check, so the list is empty on each path that does not load one.
    favorite_ous.clear();
    const auto& file = paths().FAVORITE_OUS_FILE;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return;
    try {
        favorite_ous = load_favorite_ous_file(file);
    } catch (const std::exception& e) {
        _debug_log(QString("_load_favorite_ous: could not read %1, using empty list: %2")
                       .arg(QString::fromStdString(file.string()), QString::fromStdString(e.what())));
    }
}

void ADManagerApp::_save_ou_restrictions() {
    try {
        // The JSON text is built inside the try as well, because dumping a string that is not
        // valid UTF-8 throws; that failure then reaches the operator like a failed write.
        replace_file_atomically(paths().OU_RESTRICTIONS_FILE,
                                ou_restrictions_json({user_restriction_enabled, user_allowed_ous,
                                                      computer_restriction_enabled, computer_allowed_ous}));
    } catch (const std::exception& e) {
        dialogs().show_error(root, "Error", QString("Could not save settings: %1").arg(e.what()));
    }
}

void ADManagerApp::_save_favorite_ous() {
    try {
        replace_file_atomically(paths().FAVORITE_OUS_FILE, favorite_ous_json(favorite_ous));
    } catch (const std::exception& e) {
        // Only the message follows a failure; the favourites in memory keep their changed state.
        dialogs().show_error(root, "Error", QString("Could not save favorites: %1").arg(e.what()));
    }
}

bool ADManagerApp::_is_within_any_ou(const QString& dn, const std::vector<OuRef>& allowed_ous) {
    return is_within_any_ou(dn, allowed_ous);
}

QString ADManagerApp::_allowed_ou_list_text(const std::vector<OuRef>& allowed_ous) {
    return allowed_ou_list_text(allowed_ous);
}

std::optional<std::vector<OuRef>> ADManagerApp::_current_domain_scope() {
    const QString basedn = txt_basedn->text().trimmed();
    if (basedn.isEmpty()) {
        dialogs().show_warning(root, "Warning", "Enter a Base DN first.");
        return std::nullopt;
    }
    // The DN doubles as the label, since a typed base DN has no name of its own, and the result
    // has the same form as a list of allowed OUs.
    return std::vector<OuRef>{OuRef(basedn.toStdString(), basedn.toStdString())};
}

}  // namespace tavimor
