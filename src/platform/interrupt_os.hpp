// The operating-system primitives under interrupt.cpp (interrupt_posix/win32.cpp).
#pragma once

namespace tarno::platform::os {

// Sends Ctrl+C to the flag instead of ending the process.
void catch_interrupts();

// Gives Ctrl+C back its usual handling.
void release_interrupts();

// Whether Ctrl+C came while interrupts were caught.
bool interrupt_caught();

// Ends the process as the interruption would have ended it.
[[noreturn]] void end_as_interrupted();

} // namespace tarno::platform::os
