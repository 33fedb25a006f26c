#pragma once
// The system log, for the security team's log collector: each action-log row
// also goes out as one event of the system's own log when the operator asked
// for it (Linux: the journal, or syslog where no journal runs; Windows: the
// Application event log). A Windows build swaps system_log_journal.cpp for
// system_log_win32.cpp.
#include <optional>
#include <string>

namespace tavimor::platform {

// The fields of one action-log row. Never a secret: the row holds none.
struct AuditEvent {
    std::string action;
    std::string target;
    std::string result;
    std::string operator_name;  // who ran the program (the row's Username)
    std::string host;
};

// The journal's MESSAGE_ID of an action: 32 lower-case hex digits, the same
// for the same action name in every run and every version, so a collector
// can filter on it.
std::string audit_message_id(const std::string& action);
// The Windows event ID of an action; OTHER_AUDIT_EVENT_ID for an action the
// table does not know.
unsigned audit_event_id(const std::string& action);
inline constexpr unsigned OTHER_AUDIT_EVENT_ID = 199;
// True for a result that says the action failed or its outcome is not known
// ("FAILED: …", "ERROR: …", "NOT FOUND", "CANCELLED", …): such an event is a
// warning, every other one a notice.
bool audit_result_is_failure(const std::string& result);
// The event as one line for people: "{action}: {target}: {result} (operator
// {operator}, host {host})".
std::string audit_event_text(const AuditEvent& event);

// Sends the event to the system log; nothing when it was handed over,
// otherwise the reason why not. Never throws.
std::optional<std::string> send_audit_event(const AuditEvent& event) noexcept;

}  // namespace tavimor::platform
