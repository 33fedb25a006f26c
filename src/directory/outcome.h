#pragma once
// What one directory operation came to: what the operator is told, and the
// result column of its action-log row.
#include <QString>
#include <functional>

namespace tavimor {

class DirectoryConnection;

struct Outcome {
    bool succeeded = false;
    QString message;     // the text of the "Success" or "Error" box
    QString log_result;  // "SUCCESS", "FAILED: {result}", "ERROR: {e}", ...
};

// Runs one write and words its outcome: `success_message` when it was made;
// `refusal_prefix` + the server's result (logged "FAILED: {result}") when the
// server refused it; the client's error text (logged `client_error_log` +
// text) when the connection failed. Never throws.
Outcome write_outcome(DirectoryConnection& conn, const std::function<bool()>& write, const QString& success_message,
                      const QString& refusal_prefix, const QString& client_error_log,
                      const QString& success_log = "SUCCESS");

}  // namespace tavimor
