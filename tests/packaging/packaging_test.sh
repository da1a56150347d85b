#!/usr/bin/env bash
# The packaging checks that need more than CMake (the ways that CMake takes
# the library are ctest tests labelled packaging, in tests/CMakeLists.txt):
#   - the Debian package from `cpack -G DEB`: its listing, its dependencies,
#     and examples/consumer built against its unpacked contents;
#   - the desktop application's package beside it: its listing, its
#     dependency on the library's package, and the program started from
#     where both packages unpack, on a private X server;
#   - an install into a temporary prefix: the SONAME and its links, the
#     monitor's libraries, and the consumer built through pkg-config;
#   - an install with an absolute library directory outside the prefix,
#     taken through pkg-config and through its CMake files.
# The hosts bind UDP port 8080, so they run inside scripts/netns-run; where no
# namespace can be made they are built but not run.
#
# Usage: tests/packaging/packaging_test.sh     (ROOT and JOBS may be set)
set -euo pipefail
root=${ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
jobs=${JOBS:-$(nproc)}
work=$(mktemp -d /tmp/accesslogger-packaging.XXXXXX)
trap 'rm -rf "$work"' EXIT

consumer=$root/examples/consumer
source "$root/tests/support/harness.sh"

step() { echo "--- packaging: $*"; }
# Runs a command quietly; shows its output and stops the test when it fails.
quiet() {
    "$@" > "$work/log" 2>&1 || {
        cat "$work/log"
        echo "packaging: FAIL: $*" >&2
        exit 1
    }
}

# configure_library <build dir> <cmake arguments...>: the libraries (and the
# applications unless told otherwise) of a plain release build, no tests.
configure_library() {
    local build=$1
    shift
    quiet cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DACCESSLOGGER_BUILD_TESTS=OFF -DACCESSLOGGER_BUILD_FUZZERS=OFF \
        -DACCESSLOGGER_BUILD_BENCHMARKS=OFF "$@"
    quiet cmake --build "$build" -j "$jobs"
}

# build_consumer <build dir> <cmake arguments...>: examples/consumer by find_package.
build_consumer() {
    local build=$1
    shift
    quiet cmake -S "$consumer" -B "$build" -G Ninja "$@"
    quiet cmake --build "$build"
}

# build_consumer_pc <output> <pkg-config directory>: the consumer by pkg-config,
# with the strict warnings of this project, so that the headers stay clean.
build_consumer_pc() {
    local output=$1 pcdir=$2 flags libdir
    flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs accesslogger) ||
        { fail "pkg-config finds no accesslogger in $pcdir"; return; }
    libdir=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir accesslogger)
    # shellcheck disable=SC2086 # the flags are words
    quiet g++ -std=c++17 -Wall -Wextra -Wpedantic -Werror "$consumer/main.cpp" -o "$output" \
        $flags "-Wl,-rpath,$libdir"
}

# run_host <executable>: runs a host in a private network namespace, where
# run_host.cmake checks that it prints its last line and reports no network
# error; outside a namespace the host is built but not run.
run_host() {
    local exe=$1
    if ! "$root/scripts/netns-run" cmake "-DHOST=$exe" -P "$root/tests/packaging/run_host.cmake" \
        > "$work/out" 2>&1; then
        fail "$exe: $(cat "$work/out")"
    else
        grep '^packaging: no private network namespace: ' "$work/out" || true
    fi
}

# resolves_into <executable> <directory>: the access logger that the loader
# picks for the executable is the one in the directory, and nothing is missing.
resolves_into() {
    local exe=$1 dir=$2 map found
    [[ -x $exe ]] || { fail "there is no $exe"; return 0; }
    map=$(ldd "$exe") || { fail "ldd $exe: $map"; return 0; }
    grep -q 'not found' <<< "$map" && fail "$exe: unresolved: $(grep 'not found' <<< "$map")"
    found=$(awk -v soname="libaccesslogger.so.$major" '$1 == soname { print $3 }' <<< "$map")
    [[ -n $found && $(realpath "$(dirname "$found")") == $(realpath "$dir") ]] ||
        fail "$exe takes libaccesslogger.so.$major from '$found', not from $dir"
}

lib=lib
build=$work/build
prefix=$work/prefix
step "library build"
configure_library "$build" -DCMAKE_INSTALL_PREFIX=/usr/local "-DCMAKE_INSTALL_LIBDIR=$lib"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
major=${version%%.*}  # the SONAME's number
has_monitor=0 has_desktop=0
ninja -C "$build" -t targets all | grep -q '^accesslogger-monitor:' && has_monitor=1
ninja -C "$build" -t targets all | grep -q '^accesslogger-desktop:' && has_desktop=1
# The desktop application's id, as CMake defines it.
app_id=$(sed -n 's/^ACCESSLOGGER_APP_ID:INTERNAL=//p' "$build/CMakeCache.txt")

step "Debian package"
(cd "$build" && quiet cpack -G DEB -B "$work/deb")
deb=$work/deb/accesslogger_${version}_$(dpkg --print-architecture).deb
if [[ ! -f $deb ]]; then
    fail "no $deb: $(ls "$work/deb")"
else
    listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
    expected=("./usr/lib/libaccesslogger.so.$version" ./usr/lib/libaccesslogger.so.$major
              ./usr/lib/libaccesslogger.so "./usr/lib/libkavrolog.so.$version"
              ./usr/lib/libkavrolog.so.$major ./usr/lib/libkavrolog.so
              ./usr/lib/cmake/accesslogger/accesslogger-config.cmake
              ./usr/lib/cmake/accesslogger/accesslogger-config-version.cmake
              ./usr/lib/cmake/accesslogger/accesslogger-targets.cmake
              ./usr/lib/cmake/kavrolog/kavrolog-config.cmake
              ./usr/lib/pkgconfig/accesslogger.pc ./usr/lib/pkgconfig/kavrolog.pc)
    for header in "$root"/include/accesslogger/*.h; do
        expected+=("./usr/include/accesslogger/$(basename "$header")")
    done
    for header in "$root"/kavrolog/include/kavro/log/*.h; do
        expected+=("./usr/include/kavro/log/$(basename "$header")")
    done
    [[ $has_monitor -eq 1 ]] && expected+=(./usr/bin/accesslogger-monitor)
    for path in "${expected[@]}"; do
        grep -qx -- "$path" <<< "$listing" || fail "the package lacks $path"
    done
    grep -q 'accesslogger_core' <<< "$listing" && fail "the package holds the static core"
    depends=$(dpkg-deb -f "$deb" Depends)
    for package in libc6 libstdc++6; do
        grep -q "\b$package\b" <<< "$depends" || fail "Depends '$depends' lacks $package"
    done
    # The package installs under /usr: its files must say so, and its CMake
    # files must work from wherever they are unpacked.
    dpkg-deb -x "$deb" "$work/unpacked"
    grep -qx 'prefix=/usr' "$work/unpacked/usr/lib/pkgconfig/accesslogger.pc" ||
        fail "the packaged accesslogger.pc does not name /usr"
    build_consumer "$work/consumer-deb" "-DCMAKE_PREFIX_PATH=$work/unpacked/usr"
    run_host "$work/consumer-deb/consumer"
fi

# run_desktop <prefix>: the installed window opens, with its installed icon,
# on a private X server in a private network namespace (it binds the port).
run_desktop() {
    local status=0
    "$root/scripts/netns-run" bash "$root/tests/packaging/run_desktop.sh" "$1" > "$work/out" 2>&1 ||
        status=$?
    case $status in
        0) ;;
        77) echo "packaging: $(cat "$work/out"): the desktop package is built, not run" ;;
        *) fail "the installed desktop application: $(cat "$work/out")" ;;
    esac
}

if [[ $has_desktop -eq 1 ]]; then
    step "desktop package"
    desktop_deb=$work/deb/accesslogger-desktop_${version}_$(dpkg --print-architecture).deb
    if [[ ! -f $desktop_deb ]]; then
        fail "no $desktop_deb: $(ls "$work/deb")"
    else
        listing=$(dpkg-deb -c "$desktop_deb" | awk '{print $6}')
        for path in ./usr/bin/accesslogger-desktop "./usr/share/applications/$app_id.desktop" \
            "./usr/share/metainfo/$app_id.metainfo.xml" \
            "./usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
            "./usr/share/icons/hicolor/48x48/apps/$app_id.png"; do
            grep -qx -- "$path" <<< "$listing" || fail "the desktop package lacks $path"
        done
        # The libraries are the library package's alone.
        grep -q '/lib/lib' <<< "$listing" && fail "the desktop package holds a library"
        depends=$(dpkg-deb -f "$desktop_deb" Depends)
        grep -q "\baccesslogger (= $version)" <<< "$depends" ||
            fail "Depends '$depends' lacks accesslogger (= $version)"
        for package in libqt6widgets6 hicolor-icon-theme; do
            grep -q "\b$package\b" <<< "$depends" || fail "Depends '$depends' lacks $package"
        done
        # Unpacked over the library's package, as a package manager would put
        # both: the program takes the library of that package.
        dpkg-deb -x "$desktop_deb" "$work/unpacked"
        resolves_into "$work/unpacked/usr/bin/accesslogger-desktop" "$work/unpacked/usr/lib"
        run_desktop "$work/unpacked/usr"
    fi
fi

step "install into a temporary prefix"
quiet cmake --install "$build" --prefix "$prefix"
# Nothing may reach back into the build tree from here on.
rm -rf "$build"
readelf -d "$prefix/$lib/libaccesslogger.so.$version" | grep -qF "[libaccesslogger.so.$major]" ||
    fail "libaccesslogger has no SONAME libaccesslogger.so.$major"
for name in accesslogger kavrolog; do
    [[ $(readlink "$prefix/$lib/lib$name.so") == "lib$name.so.$major" &&
        $(readlink "$prefix/$lib/lib$name.so.$major") == "lib$name.so.$version" ]] ||
        fail "lib$name: the SONAME links are missing or wrong"
done
if [[ $has_monitor -eq 1 ]]; then
    resolves_into "$prefix/bin/accesslogger-monitor" "$prefix/$lib"
fi

step "consumer by pkg-config"
pkg-config --validate accesslogger --with-path="$prefix/$lib/pkgconfig" ||
    fail "accesslogger.pc does not validate"
build_consumer_pc "$work/consumer-pc" "$prefix/$lib/pkgconfig"
resolves_into "$work/consumer-pc" "$prefix/$lib"
run_host "$work/consumer-pc"

step "absolute library directory"
abs_prefix=$work/abs-prefix
abs_libdir=$work/abs-elsewhere/lib
configure_library "$work/abs-build" -DACCESSLOGGER_BUILD_APPS=OFF \
    "-DCMAKE_INSTALL_PREFIX=$abs_prefix" "-DCMAKE_INSTALL_LIBDIR=$abs_libdir"
quiet cmake --install "$work/abs-build"
rm -rf "$work/abs-build"
for name in accesslogger kavrolog; do
    got=$(PKG_CONFIG_PATH=$abs_libdir/pkgconfig pkg-config --variable=libdir $name)
    [[ $got == "$abs_libdir" ]] || fail "$name.pc: libdir '$got', expected $abs_libdir"
done
got=$(PKG_CONFIG_PATH=$abs_libdir/pkgconfig pkg-config --cflags-only-I accesslogger)
[[ $got == *"-I$abs_prefix/include"* ]] || fail "accesslogger.pc: cflags '$got'"
build_consumer_pc "$work/consumer-abs-pc" "$abs_libdir/pkgconfig"
resolves_into "$work/consumer-abs-pc" "$abs_libdir"
run_host "$work/consumer-abs-pc"
# Named by its directory alone, the package still finds the logging library
# installed beside it.
build_consumer "$work/consumer-abs-cmake" "-Daccesslogger_DIR=$abs_libdir/cmake/accesslogger"
resolves_into "$work/consumer-abs-cmake/consumer" "$abs_libdir"

finish
