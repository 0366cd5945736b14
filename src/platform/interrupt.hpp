// Ctrl+C held back while temporary files are cleaned up, then reported to the menu loop, which
// ends the process.
#pragma once

namespace tarno::platform {

// While an InterruptScope lives, Ctrl+C (SIGINT and SIGTERM on POSIX, the Ctrl+C and Ctrl+Break
// console events on Windows) no longer ends the process at once: it sets the flag that
// interrupt_requested() reads, so that the work in hand can remove its temporary files and
// throw Interrupted. Scopes nest; the outermost one restores the usual handling. The flag
// stays set once Ctrl+C came.
class InterruptScope {
  public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
};

bool interrupt_requested();

// Thrown where Ctrl+C stopped the work in hand, once its temporary files are gone. It is no
// std::exception on purpose: no operation's boundary reports it as a failure, and it reaches
// the menu loop, which ends the process.
struct Interrupted {};

// Flushes standard output, gives the console back its code pages and mode, and ends the
// process as the interruption would have ended it.
[[noreturn]] void end_interrupted();

} // namespace tarno::platform
