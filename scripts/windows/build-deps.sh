#!/usr/bin/env bash
# Installs what the Windows cross build needs from Debian, then builds the static Windows
# libraries that Debian does not package for MinGW-w64 into one prefix outside the clone:
# $TARNO_MINGW_PREFIX, /var/cache/tarno-mingw by default. curl, libzip and ICU come from Debian's
# own source packages, as are SQLite and libdeflate; googletest from /usr/src/googletest; toml++,
# nlohmann-json and CLI11 are headers.
#
# Each library has a stamp in $prefix/.stamps that records what it was built from and with
# which settings; a library is built again only when its stamp is missing or differs. A run
# that stopped half-way starts again at the library it stopped at. Remove a stamp to force one
# library to be built again. TARNO_JOBS overrides the number of parallel jobs (nproc).
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
prefix=${TARNO_MINGW_PREFIX:-/var/cache/tarno-mingw}
jobs=${TARNO_JOBS:-$(nproc)}
host=x86_64-w64-mingw32
toolchain=$repo/cmake/mingw-w64.cmake

curl_version=7.88.1
libzip_version=1.7.3
icu_version=72.1
sqlite_version=3.40.1
libdeflate_version=1.14

# The Debian revision of a library's source (7.88.1-10+deb12u15) as this machine's development
# package of it has it, for the library's stamp: a security update installed here rebuilds the
# library. The upstream version given first when that package is not installed.
debian_revision() {
    dpkg-query -W -f='${source:Version}' "$2" 2>/dev/null || echo "$1"
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# --- Debian packages -------------------------------------------------------------------------

packages=(mingw-w64 wine64 libz-mingw-w64-dev cmake make dpkg-dev pkg-config g++ xz-utils
          ca-certificates googletest libtomlplusplus-dev nlohmann-json3-dev libcli11-dev python3
          tcl)
missing=()
for package in "${packages[@]}"; do
    if ! installed "$package"; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
fi

# --- The prefix --------------------------------------------------------------------------------

if ! mkdir -p "$prefix" 2>/dev/null || [ ! -w "$prefix" ]; then
    as_root mkdir -p "$prefix"
    as_root chown "$(id -u):$(id -g)" "$prefix"
fi
work=$prefix/.work
stamps=$prefix/.stamps
logs=$work/logs
mkdir -p "$work/src" "$work/build" "$stamps" "$logs"

# Two runs at once would build into the same folders.
exec 9>"$prefix/.lock"
if ! flock -n 9; then
    echo "Waiting for another build into $prefix to finish..."
    flock 9
fi

compiler=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
runtime=$(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev)
timings=()

# What a library is built from and how; its stamp holds exactly this text.
recipe() {
    printf '%s\n' "$@" "compiler $compiler" "runtime $runtime"
}

up_to_date() {
    local name=$1 wanted=$2
    [ -f "$stamps/$name" ] && [ "$(cat "$stamps/$name")" = "$wanted" ]
}

# Runs a command with its output in the library's log; on failure shows the log's end.
logged() {
    local name=$1
    shift
    if ! "$@" >>"$logs/$name.log" 2>&1; then
        tail -n 40 "$logs/$name.log" >&2
        echo "build-deps: $name failed; the whole output is in $logs/$name.log" >&2
        exit 1
    fi
}

# Builds one library unless its stamp matches: build_one NAME RECIPE FUNCTION
build_one() {
    local name=$1 wanted=$2 builder=$3
    if up_to_date "$name" "$wanted"; then
        timings+=("$(printf '%-12s up to date' "$name")")
        return
    fi
    echo "Building $name (log: $logs/$name.log)"
    rm -f "$stamps/$name"
    : >"$logs/$name.log"
    local start=$SECONDS
    "$builder"
    printf '%s\n' "$wanted" >"$stamps/$name"
    rm -rf "${work:?}/build/$name"
    local took=$((SECONDS - start))
    timings+=("$(printf '%-12s %4d s' "$name" "$took")")
    echo "Built $name in $took s"
}

# --- Debian source packages --------------------------------------------------------------------

apt_options=()
# A private deb-src list, made from the machine's own sources of Debian's archive, in either
# format (deb822 .sources files or one-line .list files): the same archive and suites, without
# touching the system's lists or caches.
prepare_sources() {
    if [ ${#apt_options[@]} -gt 0 ]; then
        return
    fi
    local apt_dir=$work/apt
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/sources.list.d"
    local parts=(/etc/apt/sources.list.d/*.sources)
    if [ -e "${parts[0]}" ]; then
        awk 'BEGIN { RS = ""; ORS = "\n\n" } /URIs:[^\n]*debian/ {
                 sub(/Types:[^\n]*/, "Types: deb-src"); print }' "${parts[@]}" \
            >"$apt_dir/sources.list.d/deb-src.sources"
    fi
    # Either may be missing (a machine with deb822 files alone): no .list file is no failure.
    { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true; } |
        sed -n 's/^[[:space:]]*deb[[:space:]]\(.*debian.*\)/deb-src \1/p' >"$apt_dir/deb-src.list"
    apt_options=(-o "Dir::Etc::SourceList=$apt_dir/deb-src.list"
                 -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
                 -o "Dir::State::Lists=$apt_dir/lists"
                 -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=)
    if [ "$(id -u)" -eq 0 ]; then
        # The download folder belongs to root; apt's own download user could not write it.
        apt_options+=(-o APT::Sandbox::User=root)
    fi
    echo "  reading Debian's source package lists"
    apt-get "${apt_options[@]}" update -qq
}

apt_source() (
    cd "$1" && apt-get "${apt_options[@]}" source "$2"
)

# Unpacks Debian's source package (its patches applied) into $work/src/PACKAGE-VERSION once,
# and names it in $source_folder.
fetch_source() {
    local package=$1 version=$2
    local folder=$work/src/$package-$version
    if [ ! -d "$folder" ]; then
        prepare_sources
        local unpack
        unpack=$(mktemp -d "$work/src/.fetch-$package.XXXXXX")
        logged "$package" apt_source "$unpack" "$package"
        if [ ! -d "$unpack/$package-$version" ]; then
            echo "build-deps: Debian's $package source is not version $version:" \
                 "$(cd "$unpack" && ls -d -- */ 2>/dev/null)" >&2
            exit 1
        fi
        mv "$unpack/$package-$version" "$folder"
        rm -rf "$unpack"
    fi
    source_folder=$folder
    echo "  from Debian's $package $(dpkg-parsechangelog -l "$folder/debian/changelog" -S Version)"
}

cross_cmake() {
    local name=$1 src=$2
    shift 2
    logged "$name" cmake -S "$src" -B "$work/build/$name" \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTARNO_MINGW_PREFIX="$prefix" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_SHARED_LIBS=OFF "$@"
    logged "$name" cmake --build "$work/build/$name" -j"$jobs"
    logged "$name" cmake --install "$work/build/$name"
}

# --- curl --------------------------------------------------------------------------------------

curl_options=(
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON
    # The CA bundle is always the program's own (CURLOPT_CAINFO), never one of the build machine.
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
    # Wide-character Windows calls: the bundle's path may hold any character.
    -DENABLE_UNICODE=ON
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF
    -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_WIN32_IDN=OFF
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DPICKY_COMPILER=OFF
)

build_curl() {
    fetch_source curl "$curl_version"
    cross_cmake curl "$source_folder" "${curl_options[@]}"
}

# --- libzip ------------------------------------------------------------------------------------

libzip_options=(
    # Deflate through MinGW's static zlib, AES through Windows' own cryptography.
    -DZLIB_USE_STATIC_LIBS=ON -DENABLE_WINDOWS_CRYPTO=ON
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF
    -DENABLE_OPENSSL=OFF -DENABLE_COMMONCRYPTO=OFF
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
)

build_libzip() {
    fetch_source libzip "$libzip_version"
    cross_cmake libzip "$source_folder" "${libzip_options[@]}"
}

# --- ICU ---------------------------------------------------------------------------------------

# TARNO uses ICU's case mapping and character properties only, which the common library holds
# in compiled-in tables; the stub data library (no locale or conversion data) is enough, and
# keeps the executable below 1 MB instead of 32 MB.
icu_options=(--enable-static --disable-shared --with-data-packaging=static
             --disable-tests --disable-samples --disable-extras --disable-tools
             --disable-icuio --disable-layoutex)
icu_native_options=(--disable-tests --disable-samples --disable-extras
                    --disable-icuio --disable-layoutex)

build_icu() {
    local src native cross
    fetch_source icu "$icu_version"
    src=$source_folder/source
    native=$work/build/icu/native
    cross=$work/build/icu/cross
    mkdir -p "$native" "$cross"

    # The cross build runs ICU's tools from a native build of the same source. The native
    # data is not needed: every tool links ICU's stub data.
    if [ ! -f "$native/config.status" ]; then
        (cd "$native" && logged icu env CC=gcc CXX=g++ "$src/configure" \
            "${icu_native_options[@]}")
    fi
    logged icu make -C "$native" -j"$jobs" LOCAL_SUBDIRS="stubdata common i18n tools"

    if [ ! -f "$cross/config.status" ]; then
        (cd "$cross" && logged icu env CC="$host-gcc-posix" CXX="$host-g++-posix" \
            CFLAGS=-O2 CXXFLAGS=-O2 "$src/configure" --host="$host" \
            --with-cross-build="$native" --prefix="$prefix" "${icu_options[@]}")
    fi
    # Only the common library ("uc") and the stub data library are linked.
    logged icu make -C "$cross" -j"$jobs" LOCAL_SUBDIRS="stubdata common"
    logged icu make -C "$cross" LOCAL_SUBDIRS="stubdata common" install
    # Only the common library is there.
    rm -f "$prefix/lib/pkgconfig/icu-i18n.pc"
    # MinGW's static ICU libraries carry an "s"; CMake's FindICU looks for the plain names.
    ln -sf libsicuuc.a "$prefix/lib/libicuuc.a"
    ln -sf libsicudt.a "$prefix/lib/libicudt.a"
}

# --- SQLite ------------------------------------------------------------------------------------

# Debian's source is SQLite's full tree: its amalgamation (sqlite3.c, made by a native configure and
# tclsh) is compiled with the cross compiler into one static library.
sqlite_flags=(-O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DEFAULT_FOREIGN_KEYS=1)

build_sqlite() {
    local build=$work/build/sqlite3
    fetch_source sqlite3 "$sqlite_version"
    mkdir -p "$build"
    if [ ! -f "$build/sqlite3.c" ]; then
        (cd "$build" && logged sqlite3 "$source_folder/configure" --disable-tcl &&
            logged sqlite3 make sqlite3.c)
    fi
    logged sqlite3 "$host-gcc-posix" "${sqlite_flags[@]}" -c "$build/sqlite3.c" \
        -o "$build/sqlite3.o"
    rm -f "$build/libsqlite3.a"
    logged sqlite3 "$host-ar" cr "$build/libsqlite3.a" "$build/sqlite3.o"
    mkdir -p "$prefix/include" "$prefix/lib"
    cp "$build/sqlite3.h" "$build/sqlite3ext.h" "$prefix/include/" 2>/dev/null ||
        cp "$build/sqlite3.h" "$prefix/include/"
    cp "$build/libsqlite3.a" "$prefix/lib/"
}

# --- libdeflate --------------------------------------------------------------------------------

build_libdeflate() {
    fetch_source libdeflate "$libdeflate_version"
    local build=$work/build/libdeflate
    rm -rf "$build"
    cp -a "$source_folder" "$build"
    logged libdeflate make -C "$build" CC="$host-gcc-posix" AR="$host-ar" CFLAGS=-O2 \
        -j"$jobs" libdeflatestatic.lib
    mkdir -p "$prefix/include" "$prefix/lib"
    cp "$build/libdeflate.h" "$prefix/include/"
    cp "$build/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
}

# --- googletest --------------------------------------------------------------------------------

build_googletest() {
    cross_cmake googletest /usr/src/googletest -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
}

# --- Header-only libraries ---------------------------------------------------------------------

# Debian's headers, copied: the MinGW build must never see /usr/include itself.
copy_headers() {
    mkdir -p "$prefix/include" "$prefix/share/cmake"
    rm -rf "$prefix/include/toml++" "$prefix/include/nlohmann" "$prefix/include/CLI" \
           "$prefix/share/cmake/nlohmann_json" "$prefix/share/cmake/CLI11"
    cp -a /usr/include/toml++ /usr/include/nlohmann /usr/include/CLI "$prefix/include/"
    # nlohmann-json's and CLI11's package files locate the headers relative to themselves.
    cp -a /usr/share/cmake/nlohmann_json /usr/share/cmake/CLI11 "$prefix/share/cmake/"
}

# --- Everything --------------------------------------------------------------------------------

total_start=$SECONDS
build_one curl "$(recipe "curl $(debian_revision "$curl_version" libcurl4-openssl-dev)" "${curl_options[@]}")" build_curl
build_one libzip "$(recipe "libzip $(debian_revision "$libzip_version" libzip-dev)" "${libzip_options[@]}")" build_libzip
build_one icu "$(recipe "icu $(debian_revision "$icu_version" libicu-dev)" "${icu_options[@]}" "stub data, uc only")" build_icu
build_one sqlite3 "$(recipe "sqlite3 $(debian_revision "$sqlite_version" libsqlite3-dev)" "${sqlite_flags[@]}")" build_sqlite
build_one libdeflate "$(recipe "libdeflate $(debian_revision "$libdeflate_version" libdeflate-dev)" "static library")" build_libdeflate
build_one googletest \
    "$(recipe "googletest $(dpkg-query -W -f='${Version}' googletest)")" build_googletest
build_one headers "$(printf '%s\n' \
    "toml++ $(dpkg-query -W -f='${Version}' libtomlplusplus-dev)" \
    "nlohmann-json $(dpkg-query -W -f='${Version}' nlohmann-json3-dev)" \
    "CLI11 $(dpkg-query -W -f='${Version}' libcli11-dev)")" copy_headers

# Sources are only needed until their library is built.
for name in curl libzip icu sqlite3 libdeflate; do
    if [ -f "$stamps/$name" ]; then
        rm -rf "$work/src/$name"-*
    fi
done

echo "Windows libraries in $prefix ($jobs jobs, $((SECONDS - total_start)) s in all):"
printf '  %s\n' "${timings[@]}"
