#pragma once
// A read for a window (a lookup, the locked-out report, a picker's list): a
// connection of its own opened from the connection fields, the read run in
// the background, the connection closed, then the read's "Error" box when it
// has one. Gives what was read, or nothing (after the connection's box or the
// read's).
#include <type_traits>
#include <utility>

#include "directory/directory_reads.h"
#include "directory/session.h"
#include "run/background.h"
#include "run/connector.h"
#include "run/operation_context.h"
#include "widgets/dialogs.h"

namespace tavimor {

// `read` is called as read(connection, session) and returns a Result<T>.
template <class ReadWork>
auto run_read(QWidget* window, Dialogs& dialogs, const Connector& connector, ReadWork&& read) {
    using Result = std::invoke_result_t<ReadWork&, DirectoryConnection&, const DirectorySession&>;
    const DirectorySession session = connector.session();
    auto conn = connector.open(session, Security::Plain);
    if (!conn) return decltype(Result::value){};
    Result result = in_background([&] { return read(*conn, session); });
    conn.reset();  // nothing after this touches the directory
    if (!result.error.isEmpty()) dialogs.show_error(window, "Error", result.error);
    return std::move(result.value);
}

template <class ReadWork>
auto run_read(const OperationContext& context, ReadWork&& read) {
    return run_read(context.window, context.dialogs, context.connector, std::forward<ReadWork>(read));
}

}  // namespace tavimor
