#pragma once

namespace tarno {

// Prints the banner, prepares the program folder and shows the release notice.
void initialize();

// The whole program: module-wide set-up, start-up, then the main menu until the user quits.
// Returns the process's exit status.
int run_tarno();

} // namespace tarno
