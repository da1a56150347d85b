# Shared by the scripts and the shell tests: sourced, never run.
#
#   poll SECONDS COMMAND...        runs COMMAND until it succeeds; false once
#                                  SECONDS have passed (POLL_EVERY seconds
#                                  between tries, default 0.05)
#   quietly COMMAND...             runs COMMAND with its output kept back, and
#                                  shown on standard error only when it fails
#   quiet_configure PRESET         cmake --preset PRESET, quietly
#   build_targets PRESET TARGET... configures the preset when its build tree
#                                  lacks a target, then builds the targets,
#                                  quietly
#   build_host NAME TARGET [PACKAGE...]
#                                  builds one host program in the default
#                                  preset (before the first build, the
#                                  build's packages and the given ones are
#                                  installed when root); exits when it fails
#   packages_build, packages_qt,   the Debian packages that a build of the
#   packages_x                     default preset, the desktop host and a
#                                  private X server need (arrays)
#
# The caller sets `root` to the repository's top folder.

packages_build=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev)
packages_qt=(qt6-base-dev qt6-charts-dev)
packages_x=(xvfb xdotool x11-apps imagemagick fonts-dejavu-core)

poll() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep "${POLL_EVERY:-0.05}"
    done
}

quietly() {
    local log status=0
    log=$(mktemp)
    "$@" > "$log" 2>&1 || status=$?
    ((status == 0)) || cat "$log" >&2
    rm -f "$log"
    return "$status"
}

quiet_configure() {
    (cd "$root" && quietly cmake --preset "$1")
}

build_targets() {
    local preset=$1 target ninja="$root/build/$1/build.ninja" configured=true
    shift
    # A tree configured before a dependency was installed lacks its targets.
    for target in "$@"; do
        [[ -f $ninja ]] && grep -q "^build $target: phony" "$ninja" || configured=false
    done
    $configured || quiet_configure "$preset" || return 1
    (cd "$root" && quietly cmake --build --preset "$preset" --target "$@")
}

build_host() {
    local name=$1 target=$2
    shift 2
    [[ -f "$root/build/default/build.ninja" ]] ||
        "$root/scripts/install-packages" "${packages_build[@]}" "$@" >&2
    build_targets default "$target" || { echo "$name: building $target failed (see above)" >&2; exit 1; }
}
