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
#   udp_sockets [PREFIX...]        the kernel's UDP sockets of this network
#                                  namespace (of another with a PREFIX such
#                                  as `ip netns exec NS`), a line each:
#                                  LOCAL-ADDRESS:PORT (the kernel's hex),
#                                  RECEIVE-QUEUE (hex bytes), DROPS
#   udp_on_port PORT [PREFIX...]   the lines of udp_sockets bound to PORT
#   udp_bound PORT [PREFIX...]     a UDP socket is bound to PORT
#   udp_queues_empty PORT          every socket on PORT has taken in all
#                                  that reached it
#   udp_drops PORT [PREFIX...]     the datagrams the kernel dropped on PORT
#   process_alive PID [COMMAND-NAME]
#                                  the process still runs, not a zombie (and
#                                  with COMMAND-NAME is that program, not a
#                                  reused PID)
#   process_gone PID [COMMAND-NAME]
#                                  it does not: it has ended (a child may
#                                  wait to be reaped) or the PID is another's
#   end_process PID COMMAND-NAME [SECONDS]
#                                  SIGTERM, then SIGKILL after SECONDS
#                                  (default 5); nothing when it has gone
#   wait_exit PID SECONDS          waits for a child to end and sets `status`
#                                  to its exit status; kills it (by its PID)
#                                  and sets "timeout" when it outlives the
#                                  deadline
#   end_started                    SIGKILL to every PID in the array `pids`
#   packages_build, packages_qt,   the Debian packages that a build of the
#   packages_x                     default preset, the desktop host and a
#                                  private X server need (arrays)
#
# The caller sets `root` to the repository's top folder.

packages_build=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev libpq-dev)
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

process_alive() {
    [[ -r /proc/$1/comm ]] && { (($# < 2)) || [[ $(< "/proc/$1/comm") == "$2" ]]; } &&
        ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2> /dev/null
}

process_gone() { ! process_alive "$@"; }

end_process() {
    process_alive "$1" "$2" || return 0
    kill -TERM "$1" 2> /dev/null || return 0
    poll "${3:-5}" process_gone "$1" "$2" || kill -KILL "$1" 2> /dev/null || true
}

wait_exit() {
    status=0
    if ! poll "$2" process_gone "$1"; then
        kill -KILL "$1" 2> /dev/null || true
        wait "$1" 2> /dev/null || true
        status=timeout
        return
    fi
    wait "$1" || status=$?
}

end_started() {
    local pid
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2> /dev/null || true; done
}

udp_sockets() {
    "$@" cat /proc/net/udp /proc/net/udp6 |
        awk '$1 != "sl" { split($5, queues, ":"); print $2, queues[2], $NF }'
}

udp_on_port() {
    local port
    port=$(printf ':%04X' "$1")
    shift
    udp_sockets "$@" | awk -v port="$port" 'substr($1, index($1, ":")) == port'
}

udp_bound() { udp_on_port "$@" | awk 'END { exit NR == 0 }'; }

udp_queues_empty() { udp_on_port "$1" | awk '$2 !~ /^0+$/ { busy = 1 } END { exit busy }'; }

udp_drops() { udp_on_port "$@" | awk '{ drops += $3 } END { print drops + 0 }'; }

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
