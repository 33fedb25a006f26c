/*
 * Moves, deletes and enables or disables a computer object, and reads its LAPS password, over a
 * connection the caller has already opened. Each of the three writes hands its directory call to
 * write_outcome as a lambda, along with the success text and the failure prefixes, so whatever the
 * directory call throws is raised inside write_outcome. The LAPS work has two halves: read_laps
 * talks to the directory and turns an exception into an error text, and laps_outcome turns that
 * result into box texts and a log line without needing the connection.
 */
#include "directory/computer_operations.h"

#include <charconv>
#include <cstdint>
#include <stdexcept>

#include "directory/account_changes.h"
#include "directory/dn.h"
#include "directory/value_format.h"

namespace tavimor {

namespace {

// The userAccountControl of the base read, as a whole number.
std::int64_t current_account_control(const DirectoryValue& value) {
    // A missing value is an error rather than 0, because the caller writes back a number derived
    // from this one and a guessed 0 would drop the account's other flags.
    const Scalar* first = value.first();
    if (!first) throw std::runtime_error("Could not read the current userAccountControl value.");
    if (const auto* n = std::get_if<std::int64_t>(first)) return *n;
    const std::string text = scalar_text(*first);
    std::int64_t n = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), n);
    // from_chars stops quietly at the first character that is no digit, so the end pointer is
    // checked too: "512x" yields 512 but leaves the pointer at "x" and is refused.
    if (text.empty() || res.ec != std::errc() || res.ptr != text.data() + text.size())
        throw std::runtime_error("The userAccountControl value is not a whole number: " + text);
    return n;
}

}  // namespace

Outcome move_computer(DirectoryConnection& conn, const std::string& computer_dn, const QString& dest_ou,
                      const QString& computername) {
    // Cut at the first unescaped comma, so a name holding "\," keeps its RDN whole.
    const std::string rdn = first_rdn(computer_dn);
    // The RDN is passed on unchanged, so only the parent changes: "CN=PC1,OU=Old,DC=example" keeps
    // "CN=PC1" under dest_ou.
    return write_outcome(
        conn, [&] { return conn.modify_dn(computer_dn, rdn, dest_ou.toStdString()); },
        "Moved " + computername + " to " + dest_ou, "Move failed: ", "ERROR: ");
}

Outcome delete_computer(DirectoryConnection& conn, const std::string& computer_dn, const QString& computername) {
    return write_outcome(
        conn, [&] { return conn.delete_entry(computer_dn); }, "Deleted computer: " + computername,
        "Delete failed: ", "ERROR: ");
}

Outcome set_computer_enabled(DirectoryConnection& conn, const std::string& computer_dn, bool enable,
                             const QString& computername) {
    return write_outcome(
        conn,
        [&] {
            // Read inside the lambda, so that a failed or empty read is reported through
            // write_outcome like a failed write.
            if (!conn.search(computer_dn, "(objectClass=computer)", {"userAccountControl"}, std::nullopt, true) ||
                conn.entries().empty())
                throw std::runtime_error("Could not read the current userAccountControl value.");
            const std::int64_t current = current_account_control(conn.entries().front().get("userAccountControl"));
            // Replace overwrites the whole number, hence the fresh read just before. The argument
            // is "disabled", the inverse of enable: disabling an account at 4096 writes 4098.
            return conn.modify(computer_dn,
                               {{ModOp::Replace, "userAccountControl", {with_account_disabled(current, !enable)}}});
        },
        (enable ? "Enabled computer: " : "Disabled computer: ") + computername, {}, "ERROR: ");
}

LapsLookup read_laps(DirectoryConnection& conn, const std::string& computer_dn) {
    try {
        // A refused search and one that finds no entry end in the same error text, through the
        // catch below.
        if (!conn.search(computer_dn, "(objectClass=computer)", LAPS_ATTRIBUTES, std::nullopt, true) ||
            conn.entries().empty())
            throw std::runtime_error("Could not read LAPS attributes for this computer.");
        return {read_laps_entry(conn.entries().front()), {}};
    } catch (const std::exception& e) {
        return {std::nullopt, QString::fromStdString(e.what())};
    }
}

// Takes the lookup by value so that the password can be moved out of it. The checks run from no
// reading, to encrypted, to no password, and the first that applies returns.
LapsOutcome laps_outcome(LapsLookup found, const QString& computername) {
    LapsOutcome outcome;
    if (!found.reading) {
        outcome.failed = true;
        outcome.title = "Error";
        outcome.message = found.error +
                          "\n\nThis usually means the admin account lacks read permission on the LAPS "
                          "password attribute for this computer.";
        outcome.log_result = "FAILED: " + found.error;
        return outcome;
    }
    const LapsReading& reading = *found.reading;
    // Tested before the missing password, or a value that exists but is encrypted could be
    // reported as not found.
    if (reading.encrypted_only) {
        outcome.title = "Password Is Encrypted";
        outcome.message = computername +
                          " has a Windows LAPS password, but this domain has password encryption enabled \u2014 the "
                          "value can't be decrypted here.\n\nRetrieve it instead with:\n  Get-LapsADPassword "
                          "-Identity " +
                          computername +
                          " -AsPlainText\n(from the LAPS PowerShell module, run as an account with decrypt "
                          "permission), or via the LAPS UI in GPMC/Windows Admin Center.";
        outcome.log_result = "FOUND BUT ENCRYPTED (Windows LAPS)";
        return outcome;
    }
    if (!reading.password || reading.password->empty()) {
        outcome.title = "No LAPS Password Found";
        outcome.message = "No readable LAPS password was found for " + computername +
                          ".\n\nThis can mean LAPS isn't deployed on this machine, it hasn't reported in yet, or "
                          "this admin account lacks read permission on the LAPS password attribute (requires being "
                          "in the delegated LAPS Password Readers group).";
        outcome.log_result = "NOT FOUND / NO PERMISSION";
        return outcome;
    }
    // Built before the move below: reading refers into found, so its source must be read while it
    // is still intact.
    outcome.log_result = "SUCCESS (" + QString::fromStdString(reading.source) + ")";
    outcome.shown = std::move(*found.reading);  // one copy of the password, not two
    return outcome;
}

}  // namespace tavimor
