# The Windows builds' side of the dependency look-up, included by the top-level CMakeLists.txt
# after curl, ICU (with its data library) and nlohmann-json were found as on Linux: with MinGW-w64 against the prefix of
# scripts/windows/build-deps.sh, with MSVC against vcpkg (vcpkg.json).

include(${CMAKE_CURRENT_LIST_DIR}/tomlplusplus_header_only.cmake)

if(MSVC)
    set(TARNO_STATIC_ICU OFF)
    if(VCPKG_TARGET_TRIPLET MATCHES "-static")
        set(TARNO_STATIC_ICU ON)
    endif()
else()
    # The prefix holds static libraries only. libzip's package names ZLIB::ZLIB (and bcrypt and
    # advapi32) as what its users link, but does not look for zlib itself.
    set(ZLIB_USE_STATIC_LIBS ON)
    find_package(ZLIB REQUIRED)
    set(TARNO_STATIC_ICU ON)
endif()
find_package(libzip CONFIG REQUIRED)

# A static ICU (common library and its data library) must be declared as such to its users:
# otherwise its headers declare every function as imported from a DLL.
target_link_libraries(ICU::uc INTERFACE ICU::data)
if(TARNO_STATIC_ICU)
    target_compile_definitions(ICU::uc INTERFACE U_STATIC_IMPLEMENTATION)
endif()

# The Windows libraries of the static libcurl with Schannel (sockets, certificate stores,
# security support provider, random numbers) and of libzip's Windows cryptography.
set(TARNO_WINDOWS_LIBRARIES ws2_32 crypt32 bcrypt secur32 advapi32 winmm)
