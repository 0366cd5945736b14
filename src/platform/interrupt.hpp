// Ctrl+C held back while temporary files are cleaned up, then the process ended.
#pragma once

namespace tarno::platform {

// While an InterruptScope lives, Ctrl+C (SIGINT and SIGTERM on POSIX, the Ctrl+C and Ctrl+Break
// console events on Windows) no longer ends the process at once: it sets the flag that
// interrupt_requested() reads, so that the work in hand can remove its temporary files and
// then call end_interrupted(). Scopes nest; the outermost one restores the usual handling.
class InterruptScope {
  public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
};

bool interrupt_requested();

// Flushes standard output and ends the process as the interruption would have ended it.
[[noreturn]] void end_interrupted();

} // namespace tarno::platform
