#pragma once
// Tells a watching program when the first window has been drawn on screen:
// with TAVIMOR_FIRST_FRAME_FD naming an open file descriptor, one byte is
// written to it once the first window's first expose has been painted, and
// the descriptor is closed. The benchmark times start-up this way, the same
// for this program and for a bare window; without the variable nothing
// happens (nor on Windows, where the benchmark does not run).
class QApplication;

namespace tavimor {

void signal_first_frame(QApplication& app);

}  // namespace tavimor
