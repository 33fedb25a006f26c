#include <windows.h>

#include <vector>

#include "platform/system_log.h"
#include "platform/win32_text.h"

namespace tavimor::platform {

namespace {

constexpr const wchar_t* EVENT_SOURCE = L"Tavimor";
constexpr const wchar_t* SOURCE_KEY = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Tavimor";

// Registers the event source "Tavimor" of the Application log, once per run,
// when it is not registered yet and the account may (an administrator, or an
// installation that did it). EventCreate.exe's message table shows an event's
// first text for IDs 1 to 1000, so Event Viewer shows the line without a
// message file of our own. Unregistered, the events are still written; Event
// Viewer then says it has no description for them and shows the texts below.
void register_source_once() {
    static const bool tried = [] {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SOURCE_KEY, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            RegCloseKey(key);
            return true;
        }
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, SOURCE_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return true;
        const std::wstring file = L"%SystemRoot%\\System32\\EventCreate.exe";
        RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(file.c_str()),
                       static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
        const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
        RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof(types));
        RegCloseKey(key);
        return true;
    }();
    (void)tried;
}

}  // namespace

std::optional<std::string> send_audit_event(const AuditEvent& event) noexcept {
    try {
        register_source_once();
        HANDLE source = RegisterEventSourceW(nullptr, EVENT_SOURCE);
        if (!source) return "event log: " + win32::error_text(GetLastError());
        // The line first (what Event Viewer shows), then each field as a text
        // of its own, which a forwarded event carries as its EventData.
        const std::vector<std::wstring> texts = {
            win32::wide(audit_event_text(event)),
            win32::wide(event.action),
            win32::wide(event.target),
            win32::wide(event.result),
            win32::wide(event.operator_name),
            win32::wide(event.host),
        };
        std::vector<LPCWSTR> pointers;
        for (const auto& text : texts) pointers.push_back(text.c_str());
        const WORD type = audit_result_is_failure(event.result) ? EVENTLOG_WARNING_TYPE : EVENTLOG_INFORMATION_TYPE;
        const BOOL written = ReportEventW(source, type, 0, audit_event_id(event.action), nullptr,
                                          static_cast<WORD>(pointers.size()), 0, pointers.data(), nullptr);
        const DWORD error = written ? 0 : GetLastError();
        DeregisterEventSource(source);
        if (!written) return "event log: " + win32::error_text(error);
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

}  // namespace tavimor::platform
