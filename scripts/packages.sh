# shellcheck shell=bash
# The system packages that the project needs. Source this file and call
# `require_packages build|demo|test|clang|fuzz|ci`. `demo` includes `build`, `test` includes `demo`, `clang` includes
# `test` and the compiler, `fuzz` includes `build` and the compiler, and `ci` includes all.

# One row for each package: who needs it first, its Debian name, and the command, <header> or library that shows it is there.
ZYT_PACKAGES='
build g++             c++
build cmake           cmake
build ninja-build     ninja
build libssl-dev      <openssl/evp.h>
demo  python3         python3
test  libgtest-dev    <gtest/gtest.h>
test  libgmock-dev    <gmock/gmock.h>
clang clang           clang++
fuzz  libclang-rt-dev libclang_rt.fuzzer
fuzz  llvm            llvm-symbolizer
ci    git             git
ci    clang-format    clang-format
ci    clang-tidy      clang-tidy
'

is_present() {
    case $1 in
    '<'*) printf '#if !__has_include(%s)\n#error\n#endif\n' "$1" | "${CXX:-c++}" -E -x c++ - &>/dev/null ;;
    libclang_rt.*) compgen -G "$(clang++ -print-runtime-dir 2>/dev/null)/$1*" >/dev/null ;;
    *) command -v "$1" >/dev/null ;;
    esac
}

# Prints the packages that the groups in $1 lack, one on each line.
missing_packages() {
    local group package proof
    while read -r group package proof; do
        if [[ -n $group && " $1 " == *" $group "* ]] && ! is_present "$proof"; then
            echo "$package"
        fi
    done <<<"$ZYT_PACKAGES"
}

# Installs what is missing. Where it cannot, it names the packages and ends the script.
require_packages() {
    local groups missing as_root=(env)
    case $1 in
    build) groups='build' ;;
    demo) groups='build demo' ;;
    test) groups='build demo test' ;;
    clang) groups='build demo test clang' ;;
    fuzz) groups='build clang fuzz' ;;
    ci) groups='build demo test clang fuzz ci' ;;
    *) echo "require_packages: unknown group '$1'" >&2 && exit 2 ;;
    esac

    mapfile -t missing < <(missing_packages "$groups")
    ((${#missing[@]} > 0)) || return 0

    ((EUID == 0)) || as_root=(sudo env)
    if command -v apt-get >/dev/null && command -v "${as_root[0]}" >/dev/null; then
        echo "Installing ${missing[*]}" >&2
        # One unreachable source fails the update, though the others may have all that is needed.
        "${as_root[@]}" apt-get update >&2 || true
        "${as_root[@]}" DEBIAN_FRONTEND=noninteractive \
            apt-get install --yes --no-install-recommends "${missing[@]}" >&2 && return 0
    fi
    echo "Please install these packages (as Debian and Ubuntu name them) and try again: ${missing[*]}" >&2
    exit 1
}
