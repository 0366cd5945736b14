// Self-update: downloads the new build and hands it to the updater program.
#pragma once

#include <string>

namespace tarno {

// Whether the program folder can take a new build; when it cannot, a warning line says so and
// why.
bool can_update_in_place();

// A self-update whose swap was cut off (a killed updater, a power cut) is finished before
// anything else reads the program folder: back to the old build, or forward when every new
// file is in place; one line on the console and in update.log. False when that failed.
bool finish_interrupted_update();

// Downloads and extracts the new build and hands it to "UpdateHelper.exe", then ends the
// process. Returns only when the hand-off failed.
void install_update(const std::string& download_url);

} // namespace tarno
