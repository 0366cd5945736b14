#pragma once

// The operating-system primitives under interrupt.cpp, one per system (interrupt_posix.cpp,
// interrupt_win32.cpp).

namespace tarno::platform::os {

// Clears the flag and sends Ctrl+C to it instead of ending the process.
void catch_interrupts();

// Gives Ctrl+C back its usual handling.
void release_interrupts();

// Whether Ctrl+C came while interrupts were caught.
bool interrupt_caught();

// Ends the process as the interruption would have ended it.
[[noreturn]] void end_as_interrupted();

} // namespace tarno::platform::os
