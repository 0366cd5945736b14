# toml++ as a header-only library, compiled into its users: the Windows builds' form (Debian's
# package files, whose headers the MinGW prefix copies, describe its shared library; vcpkg's a
# pkg-config module; the headers alone serve both), and the fuzz build's, whose instrumentation
# then reaches the parser.
find_path(TARNO_TOMLPLUSPLUS_INCLUDE_DIR toml++/toml.h REQUIRED)
add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED)
set_target_properties(tomlplusplus::tomlplusplus PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${TARNO_TOMLPLUSPLUS_INCLUDE_DIR}"
    INTERFACE_COMPILE_DEFINITIONS TOML_HEADER_ONLY=1)
