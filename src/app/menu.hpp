// The program's run: start-up, then the main menu's table of actions until the user quits.
#pragma once

namespace tarno {

// The whole program: module-wide set-up, start-up, then the main menu until the user quits.
// Returns the process's exit status.
int run_tarno();

} // namespace tarno
