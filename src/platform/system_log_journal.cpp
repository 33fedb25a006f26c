#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
// The events carry no CODE_FILE, CODE_LINE or CODE_FUNC of this file: they
// tell a collector nothing, and the build's folder is nobody's business.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

#include <cstring>
#include <vector>

#include "platform/system_log.h"

namespace tavimor::platform {

namespace {

constexpr const char* JOURNAL_SOCKET = "/run/systemd/journal/socket";
constexpr const char* SYSLOG_SOCKET = "/dev/log";

bool is_socket(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Syslog where no journal runs: the fields become part of the one line.
std::optional<std::string> send_to_syslog(const AuditEvent& event, int priority) {
    // syslog(3) drops a message silently when nothing listens: look first.
    if (!is_socket(SYSLOG_SOCKET))
        return std::string("no journal (") + JOURNAL_SOCKET + ") and no syslog (" + SYSLOG_SOCKET + ") socket";
    static const bool opened = [] {
        ::openlog("tavimor", LOG_PID, LOG_AUTHPRIV);
        return true;
    }();
    (void)opened;
    const std::string line = audit_event_text(event) + " [" + audit_message_id(event.action) + "]";
    ::syslog(priority, "%s", line.c_str());
    return std::nullopt;
}

}  // namespace

std::optional<std::string> send_audit_event(const AuditEvent& event) noexcept {
    try {
        const int priority = audit_result_is_failure(event.result) ? LOG_WARNING : LOG_NOTICE;
        // The journal's own socket, as sd_booted() would tell from systemd
        // running; a journal in a container without systemd as its first
        // process counts too.
        if (!is_socket(JOURNAL_SOCKET)) return send_to_syslog(event, priority);
        // Each field as "NAME=value" of its own: no value is ever a format
        // string, and sd_journal_sendv sends a value with a line break in the
        // protocol's binary form.
        const std::vector<std::string> fields = {
            "MESSAGE=" + audit_event_text(event),   "MESSAGE_ID=" + audit_message_id(event.action),
            "PRIORITY=" + std::to_string(priority), "SYSLOG_IDENTIFIER=tavimor",
            "TAVIMOR_ACTION=" + event.action,       "TAVIMOR_TARGET=" + event.target,
            "TAVIMOR_RESULT=" + event.result,       "TAVIMOR_OPERATOR=" + event.operator_name,
            "TAVIMOR_HOST=" + event.host,
        };
        std::vector<iovec> parts;
        for (const auto& field : fields) parts.push_back({const_cast<char*>(field.data()), field.size()});
        const int sent = sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
        if (sent < 0) return std::string("journal (") + JOURNAL_SOCKET + "): " + std::strerror(-sent);
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

}  // namespace tavimor::platform
