#pragma once
// Which OUs this tool may act in (the restrictions), the favourite OUs, and
// the containment check that the restricted operations apply. Loaded from and
// saved to the two settings files; free of widgets.
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "storage/ou_settings.h"
#include "storage/result.h"

namespace tavimor {

// The operations a restriction governs.
enum class OuRule {
    CreateUser,
    MoveUser,
    EnableDisableUser,
    ResetPassword,
    MoveComputer,
    EnableDisableComputer,
    ReadBitLockerKeys
};

class OuPolicy {
public:
    OuPolicy(std::filesystem::path restrictions_file, std::filesystem::path favorites_file);

    // Reads both files. A missing file gives the defaults silently; one that
    // cannot be read gives the defaults and one line for the debug log, and is
    // moved aside ("ou_restrictions.unreadable.json") before anything can be
    // saved over it. Gives the notice for the operator about such files, or
    // an empty text when both were read.
    QString load(const std::function<void(const QString&)>& debug_log);
    // The notice for the operator about entries the last load left out
    // because their DN holds a control character, or an empty text. Such an
    // entry is never used, and is written back in its place when the file is
    // saved, so that nothing in the file is lost.
    const QString& left_out_notice() const { return left_out_notice_; }
    // Write the files; a failure gives the operator's text with the reason
    // (also when an unreadable file could not be moved aside: it is never
    // overwritten).
    Result<Done> save_restrictions() const;
    Result<Done> save_favorites() const;

    OuRestrictions& restrictions() { return restrictions_; }
    const OuRestrictions& restrictions() const { return restrictions_; }
    std::vector<OuRef>& favorites() { return favorites_; }
    const std::vector<OuRef>& favorites() const { return favorites_; }

    // The "Not Allowed" text when `rule`'s restriction is on and `dn` lies in
    // none of its OUs; `shown_name` is the name the text quotes (the
    // destination, or the object for enable and disable).
    std::optional<QString> refusal(OuRule rule, const QString& dn, const QString& shown_name) const;
    // The allowed OUs that a destination picker starts from, when the
    // restriction for users (or computers) is on and lists some.
    std::optional<std::vector<OuRef>> destination_roots(bool users) const;

private:
    std::filesystem::path restrictions_file_;
    std::filesystem::path favorites_file_;
    OuRestrictions restrictions_;
    std::vector<OuRef> favorites_;
    // Unreadable files that stay in place because they could not be moved aside.
    bool restrictions_file_kept_ = false;
    bool favorites_file_kept_ = false;
    // The entries left out at load, each with its place in its list.
    struct LeftOut {
        size_t index;
        OuRef ref;
    };
    std::vector<LeftOut> user_left_out_, computer_left_out_, favorites_left_out_;
    QString left_out_notice_;
};

}  // namespace tavimor
