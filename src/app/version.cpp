#include "config/names.hpp"

namespace tarno {

// TARNO_VERSION_TEXT comes from the build: the version in the top-level CMakeLists.txt.
const std::string_view TARNO_VERSION = TARNO_VERSION_TEXT;

} // namespace tarno
