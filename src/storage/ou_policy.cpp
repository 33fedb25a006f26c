/*
 * Holds the OU restrictions and the favourites in memory between the two settings files and the
 * operations that ask about them. load has to come before any save: it fills the lists, notes
 * which unreadable file had to stay in place and takes out entries whose DN holds a control
 * character. The saves depend on those notes, putting the entries back where they were and
 * refusing to write over a kept file. refusal and destination_roots read the lists in memory, so a
 * change made through restrictions() counts at once, before it is saved.
 */
#include "storage/ou_policy.h"

#include <QStringList>
#include <algorithm>
#include <stdexcept>
#include <variant>

#include "storage/dn_match.h"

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
    // For "ou_restrictions.json" the names tried are "ou_restrictions.unreadable.json", then
    // "ou_restrictions.unreadable-2.json" and so on up to 999. The extension stays last.
    const std::string stem = file.stem().string(), ext = file.extension().string();
    for (int n = 1; n < 1000; ++n) {
        const std::string suffix = n == 1 ? ".unreadable" : ".unreadable-" + std::to_string(n);
        const fs::path aside = file.parent_path() / (stem + suffix + ext);
        std::error_code ec;
        // symlink_status looks at the link itself, so a link that points nowhere also counts as a
        // taken name. Taken names must be skipped because a rename can replace an existing file,
        // here an earlier one that was set aside.
        if (fs::exists(fs::symlink_status(aside, ec))) continue;
        fs::rename(file, aside, ec);
        if (ec) return QString::fromStdString(ec.message());
        return aside;
    }
    return QString("every name for it is taken");
}

// Takes out of `list` the entries whose DN holds a control character: such a
// DN could name another entry than the one shown, so it is never used. Gives
// the notice's lines for them.
template <class LeftOut>
QStringList leave_out_control_characters(std::vector<OuRef>& list, std::vector<LeftOut>& left_out,
                                         const std::function<void(const QString&)>& debug_log, const char* source) {
    QStringList lines;
    std::vector<OuRef> kept;
    // The index stored for an entry is its place in the list as loaded, not in `kept`;
    // with_left_out relies on that. From A, B, C, D with B and D refused, `kept` is A, C and the
    // entries are stored with 1 and 3.
    for (size_t i = 0; i < list.size(); ++i) {
        const QString dn = QString::fromStdString(list[i].dn);
        if (!first_control_character(dn)) {
            kept.push_back(std::move(list[i]));
            continue;
        }
        debug_log(QString("%1: left out an OU whose DN holds a control character: %2")
                      .arg(source, with_controls_escaped(dn)));
        // The label and DN are escaped for the notice, and this has to happen before the entry is
        // moved away below.
        lines << "  \u2022 " + with_controls_escaped(QString::fromStdString(list[i].label)) + " (" +
                     with_controls_escaped(dn) + ")";
        left_out.push_back({i, std::move(list[i])});
    }
    list = std::move(kept);
    return lines;
}

// The list as it is to be saved: the entries left out at load back in their places.
template <class LeftOut>
std::vector<OuRef> with_left_out(std::vector<OuRef> list, const std::vector<LeftOut>& left_out) {
    // The entries must go in by rising index, the order in which they were stored, since each
    // insertion shifts what follows. A, C takes B at 1 and D at 3 and is A, B, C, D again. If the
    // list has shrunk since, an index beyond its end is cut to the end: with an empty list B lands
    // at 0 and D at 1.
    for (const auto& entry : left_out)
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(entry.index, list.size())), entry.ref);
    return list;
}

}  // namespace

QString OuPolicy::load(const std::function<void(const QString&)>& debug_log) {
    // Everything from an earlier load is cleared first. Stale left-out entries would otherwise be
    // written into the file by the next save, and a stale kept flag would block saving.
    restrictions_ = {};
    favorites_.clear();
    restrictions_file_kept_ = favorites_file_kept_ = false;
    user_left_out_.clear();
    computer_left_out_.clear();
    favorites_left_out_.clear();
    left_out_notice_.clear();
    QStringList notices;
    // What the operator is told about one unreadable file; `kept` is set when it stays in place.
    auto set_aside = [&](const fs::path& file, const std::exception& e, const QString& consequence, bool& kept) {
        QString text = path_text(file.filename()) + " could not be read (" + QString::fromStdString(e.what()) + ").\n";
        // When the move succeeds `kept` stays false: the old name is free again, and a later save
        // may create a new file there.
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
            // If loading throws, the assignment does not take place and the defaults set above
            // remain. The two files are handled separately, so one that cannot be read does not
            // keep the other from loading.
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
    QStringList left_out;
    auto leave_out = [&](QStringList lines, const fs::path& file) {
        if (lines.isEmpty()) return;
        left_out << "These OUs in " + path_text(file.filename()) +
                        " are not used, because their DN holds a control character (shown as \\XX):\n" +
                        lines.join('\n');
    };
    // The lines for users and computers are joined so that the restrictions file gets one heading
    // in the notice, but their entries go to separate lists, because each index only has meaning
    // within its own list.
    QStringList restriction_lines = leave_out_control_characters(restrictions_.user_allowed_ous, user_left_out_,
                                                                 debug_log, "_load_ou_restrictions");
    restriction_lines += leave_out_control_characters(restrictions_.computer_allowed_ous, computer_left_out_, debug_log,
                                                      "_load_ou_restrictions");
    leave_out(restriction_lines, restrictions_file_);
    leave_out(leave_out_control_characters(favorites_, favorites_left_out_, debug_log, "_load_favorite_ous"),
              favorites_file_);
    if (!left_out.isEmpty())
        left_out_notice_ = left_out.join("\n\n") +
                           "\n\nThey stay in the file unchanged. Correct or remove them there and restart Tavimor.";

    // Only unreadable files are reported through the return value. The entries left out are
    // reported through left_out_notice(), so a caller has to look at both.
    if (notices.isEmpty()) return {};
    return notices.join("\n\n") + "\n\nTo fix it, repair the file, give it its own name again and restart Tavimor.";
}

namespace {

// Writes `content` over `file` unless the file was kept because it could not
// be read at start-up; `failure` opens the text that says why not.
Result<Done> save_over(const std::filesystem::path& file, bool kept, const std::string& content,
                       const QString& failure) {
    // The kept flag is tested before any writing, because the file on disk is then the only copy
    // of settings that could not be read. The flag lasts until the next load.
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

// The left-out entries are added to a copy. Adding them to restrictions_ itself would let refusal
// and destination_roots use them, and the next save would write them twice.
Result<Done> OuPolicy::save_restrictions() const {
    OuRestrictions saved = restrictions_;
    saved.user_allowed_ous = with_left_out(saved.user_allowed_ous, user_left_out_);
    saved.computer_allowed_ous = with_left_out(saved.computer_allowed_ous, computer_left_out_);
    return save_over(restrictions_file_, restrictions_file_kept_, ou_restrictions_json(saved),
                     "Could not save settings: ");
}

Result<Done> OuPolicy::save_favorites() const {
    return save_over(favorites_file_, favorites_file_kept_,
                     favorite_ous_json(with_left_out(favorites_, favorites_left_out_)), "Could not save favorites: ");
}

// Gives nothing when the operation may go ahead and the full text for the operator when it may
// not, so a caller must stop on a value.
std::optional<QString> OuPolicy::refusal(OuRule rule, const QString& dn, const QString& shown_name) const {
    // Rules not named here are judged by the computer restriction. A new rule for users has to be
    // added to this test as well as to the switch below, which has no default and would leave its
    // opening empty.
    const bool users = rule == OuRule::CreateUser || rule == OuRule::MoveUser || rule == OuRule::EnableDisableUser ||
                       rule == OuRule::ResetPassword;
    const bool enabled = users ? restrictions_.user_restriction_enabled : restrictions_.computer_restriction_enabled;
    const auto& allowed = users ? restrictions_.user_allowed_ous : restrictions_.computer_allowed_ous;
    // With the restriction off the DN is not examined at all.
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
    case OuRule::ReadBitLockerKeys:
        opening = "This tool is only allowed to read BitLocker recovery keys of computers within one of these OUs";
        break;
    }
    return opening + " (see Settings tab):\n\n" + allowed_ou_list_text(allowed) + "\n\n'" + shown_name +
           "' is outside those OUs.";
}

std::optional<std::vector<OuRef>> OuPolicy::destination_roots(bool users) const {
    const bool enabled = users ? restrictions_.user_restriction_enabled : restrictions_.computer_restriction_enabled;
    const auto& allowed = users ? restrictions_.user_allowed_ous : restrictions_.computer_allowed_ous;
    // Nothing is returned both when the restriction is off and when it is on with an empty list,
    // so a caller cannot tell the two apart and must not read an empty result as permission;
    // refusal gives that answer.
    if (enabled && !allowed.empty()) return allowed;
    return std::nullopt;
}

}  // namespace tavimor
