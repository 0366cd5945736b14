# Sourced by the set-up scripts: the Debian packages that every build of TARNO needs, and the
# function that installs the missing ones of a list with apt-get (through sudo unless root).

# libzip's CMake package checks that its programs are installed: zipcmp, zipmerge, ziptool.
# strace: the end-to-end tests kill or interrupt the program at a chosen system call.
BUILD_PACKAGES=(cmake make g++ pkg-config ca-certificates python3 openssl strace
                libtomlplusplus-dev libzip-dev zipcmp zipmerge ziptool libcurl4-openssl-dev
                libicu-dev nlohmann-json3-dev libgtest-dev libssl-dev libsqlite3-dev libcli11-dev
                libdeflate-dev)

install_packages() {
    local missing=() package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "Installing: ${missing[*]}"
    local sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo_cmd=(sudo)
    fi
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
}
