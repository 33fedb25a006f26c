#pragma once
// Directory work runs on a thread of its own, so that a slow or silent server
// never freezes the window: it keeps painting (and shows the wait cursor,
// then a busy indicator) while the operation's own code waits for the
// answer. One operation at a time: the window takes no input meanwhile (a
// modal progress dialog, when one is shown, still takes its own).
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

class QEventLoop;
class QWidget;

namespace tavimor {

enum class WindowInput { Blocked, ModalDialogOnly };

// Work still running after this long shows a busy indicator ("busy_progress").
constexpr int BUSY_INDICATOR_DELAY_MS = 700;

// Runs `work` on another thread and returns when it is done; rethrows what it
// threw. With ModalDialogOnly, `dialog` is the one window that still takes
// input (else the modal window on top when the work starts).
void wait_for_work(const std::function<void()>& work, WindowInput input = WindowInput::Blocked,
                   QWidget* dialog = nullptr);

// Runs `loop` as wait_for_work waits (input held off, the wait cursor, the
// busy indicator after a while) until something quits it: work that runs
// elsewhere and tells this thread when it has got far enough.
void wait_in_loop(QEventLoop& loop, WindowInput input = WindowInput::Blocked, QWidget* dialog = nullptr);

// The same for work with a result.
template <class Work>
auto in_background(Work&& work, WindowInput input = WindowInput::Blocked, QWidget* dialog = nullptr)
    -> std::invoke_result_t<Work&> {
    using Result = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Result>) {
        wait_for_work(work, input, dialog);
    } else {
        std::optional<Result> result;
        wait_for_work([&] { result.emplace(work()); }, input, dialog);
        return std::move(*result);
    }
}

}  // namespace tavimor
