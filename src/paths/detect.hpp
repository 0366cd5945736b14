// Auto-detection of the manifest, the game folder and the mod loader in the usual folders.
#pragma once

#include "config/config.hpp"

namespace tarno {

// Searches the usual folders for the manifest, the game and the mod loader; may ask about the
// loader and install it. The allow list of the result is always absent.
PathRecord find_paths();

} // namespace tarno
