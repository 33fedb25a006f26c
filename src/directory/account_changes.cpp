/*
 * Converts between what the operator types and what the directory stores. The functions share no
 * state and do no directory work themselves, so callers combine them freely and write the results
 * on their own.
 */
#include "directory/account_changes.h"

#include <QSet>
#include <charconv>

#include "directory/dn.h"
#include "directory/value_format.h"
#include "platform/crypto.h"
#include "storage/list_text.h"

namespace tavimor {

std::int64_t with_account_disabled(std::int64_t user_account_control, bool disabled) {
    // Sets or clears the bit rather than toggling it, so repeating a call changes nothing: with
    // the flag's value of 2, 512 becomes 514, and 514 stays 514.
    return disabled ? (user_account_control | ACCOUNTDISABLE) : (user_account_control & ~ACCOUNTDISABLE);
}

std::optional<std::int64_t> whole_number(const DirectoryValue& value) {
    const Scalar* first = value.first();
    if (!first) return std::nullopt;
    if (const auto* number = std::get_if<std::int64_t>(first)) return *number;
    const auto* text = std::get_if<std::string>(first);
    if (!text || text->empty()) return std::nullopt;
    std::int64_t number = 0;
    auto res = std::from_chars(text->data(), text->data() + text->size(), number);
    // The whole text must be a number that fits: "512 " and "12a" give nothing, as does a value
    // beyond 64 bits.
    if (res.ec != std::errc() || res.ptr != text->data() + text->size()) return std::nullopt;
    return number;
}

Bytes unicode_pwd_value(const QString& password) {
    // Built in one buffer: a temporary of "\"" + password would be freed with the password in it.
    QString quoted;
    // Room for both quotes up front, so that appending does not reallocate and leave an unwiped
    // copy behind.
    quoted.reserve(password.size() + 2);
    quoted.append(u'"').append(password).append(u'"');
    Bytes out;
    out.reserve(static_cast<size_t>(quoted.size()) * 2);
    // Low byte first: "A" becomes 41 00. The result still holds the password, so wiping it is up
    // to the caller.
    for (QChar c : quoted) {
        const char16_t unit = c.unicode();
        out.push_back(static_cast<unsigned char>(unit & 0xFF));
        out.push_back(static_cast<unsigned char>(unit >> 8));
    }
    crypto::wipe(quoted.data(), static_cast<size_t>(quoted.size()) * sizeof(QChar));
    return out;
}

void wipe_text(QString& text) {
    // Calling data() on shared text would make a copy and wipe only that.
    if (!text.isEmpty() && text.isDetached())
        crypto::wipe(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

NewUserNames new_user_names(const QString& first, const QString& last, const QString& sam, const QString& dest_ou,
                            const QString& basedn) {
    NewUserNames n;
    n.display_name = first + " " + last;
    // "Lee, Jr" keeps its comma in the display name but becomes "Lee  Jr", with two spaces, here.
    n.cn = QString(n.display_name).replace(',', ' ');
    // Escaped so that no typed character (+ = ; \ " < > # or edge blanks) can
    // change which entry the DN names.
    n.dn = "CN=" + QString::fromStdString(escape_dn_value(n.cn.toStdString())) + "," + dest_ou;
    const QString domain = QString::fromStdString(domain_from_basedn(basedn.toStdString()));
    n.upn = domain.isEmpty() ? sam : sam + "@" + domain;
    return n;
}

std::vector<QString> unique_names(const QString& text) {
    std::vector<QString> names;
    QSet<QString> seen;
    for (const QString& line : split_list_lines(text)) {
        const QString name = line.trimmed();
        // "Bob", " Bob " and "bob" give "Bob" and "bob".
        if (name.isEmpty() || seen.contains(name)) continue;
        seen.insert(name);
        names.push_back(name);
    }
    return names;
}

}  // namespace tavimor
