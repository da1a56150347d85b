#!/usr/bin/env bash
# Workstations for real: monitors in network namespaces of their own, joined
# by a veth pair (two stations) and by a bridge (three stations), each with a
# hosts file that names the others, sending to each other by host name.
# Needs root; nothing leaves the namespaces that it creates, and everything it
# creates lives in a private mount namespace and is removed on exit.
#
# Usage: monitor_netns_test.sh MONITOR
set -uo pipefail
monitor=$1
source "$(dirname "$0")/../support/harness.sh"

if [[ $(id -u) -ne 0 ]]; then
    skip "creating network namespaces needs root"
fi
if [[ ${2:-} != --private-mounts ]]; then
    # The namespace files (/run/netns) and the hosts files (/etc/netns) go on
    # file systems mounted in this private mount namespace only.
    exec unshare --mount --propagation private bash "$0" "$monitor" --private-mounts
fi

tag=alm$$
work=$(mktemp -d)
namespaces=()
pids=()
made_etc_netns=false
cleanup() {
    show_logs "$work"
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    for ns in "${namespaces[@]}"; do ip netns delete "$ns" 2>/dev/null || true; done
    umount /etc/netns /run/netns 2>/dev/null || true
    if $made_etc_netns; then rmdir /etc/netns 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

if [[ ! -d /etc/netns ]]; then
    mkdir /etc/netns && made_etc_netns=true
fi
mkdir -p /run/netns
mount -t tmpfs accesslogger-test /etc/netns && mount -t tmpfs accesslogger-test /run/netns || {
    fixture_failed "cannot mount private /etc/netns and /run/netns"
}

PAIR_HOSTS='127.0.0.1	localhost
10.77.0.1	alpha.test
10.77.0.2	bravo.test'
BRIDGE_HOSTS='127.0.0.1	localhost
10.77.1.1	alpha.test
10.77.1.2	bravo.test
10.77.1.3	charlie.test
fd77::1	alpha6.test
fd77::2	bravo6.test
fd77::3	charlie6.test'

# make_station NAME HOSTS: a namespace with lo up and a hosts-only resolver
# that reads HOSTS.
make_station() {
    ip netns add "$1" || fixture_failed "ip netns add $1"
    namespaces+=("$1")
    ip -n "$1" link set lo up
    mkdir -p "/etc/netns/$1"
    printf '%s\n' "$2" > "/etc/netns/$1/hosts"
    printf 'hosts: files\n' > "/etc/netns/$1/nsswitch.conf"
}

link_is_up() { ip -n "$1" link show "$2" | grep -q 'state UP'; }

# listen_in NS NAME ARGS...: a listening monitor in namespace NS, standard
# input from $work/NAME.in when that exists; sets `pid`.
listen_in() {
    local ns=$1 name=$2
    shift 2
    local input=/dev/null
    [[ -p $work/$name.in ]] && input=$work/$name.in
    ip netns exec "$ns" "$monitor" --format tsv --timeout 60 "$@" \
        < "$input" > "$work/$name.out" 2> "$work/$name.err" &
    pid=$!
    pids+=("$pid")
}

records_of() {  # records_of STATION COUNT: the lines that STATION sends
    for ((i = 0; i < $2; i++)); do
        printf 'w|%s|/srv/%s/file %d.txt|%d|x\ty||\n' "$1" "$1" "$i" "$i"
    done
}

echo "--- two workstations on a veth pair"
A=${tag}a B=${tag}b
make_station "$A" "$PAIR_HOSTS"
make_station "$B" "$PAIR_HOSTS"
ip -n "$A" link add eth0 type veth peer name eth0 netns "$B"
ip -n "$A" addr add 10.77.0.1/24 dev eth0
ip -n "$B" addr add 10.77.0.2/24 dev eth0
ip -n "$A" link set eth0 up
ip -n "$B" link set eth0 up
check "the veth pair is up" poll 30 bash -c "$(declare -f link_is_up); link_is_up $A eth0 && link_is_up $B eth0"

listen_in "$B" pair-bravo --count 10
bravo=$pid
check "bravo listens" poll 30 contains "$work/pair-bravo.err" "listening on UDP port 8080"
records_of alpha 10 > "$work/pair-alpha.records"
timeout 60 ip netns exec "$A" "$monitor" --send --no-listen --peers bravo.test --kind w \
    < "$work/pair-alpha.records" 2> "$work/pair-alpha.err"
check "alpha sends with status 0" [ $? -eq 0 ]
check "alpha's peers resolve by name" contains "$work/pair-alpha.err" "peers configured: 'bravo.test' -> 10.77.0.2"
check "alpha sent ten records" contains "$work/pair-alpha.err" \
    "10 records to 1 destination (10 datagrams sent, 0 sends failed)"
wait_exit "$bravo" 60
check "bravo ends after ten records with 0 (got $status)" [ "$status" = 0 ]
check "bravo saw no kernel drops" contains "$work/pair-bravo.err" "10 records delivered, 0 datagrams dropped"
for ((i = 0; i < 10; i++)); do
    expect_record "$(sed -n "$((i + 1))p" "$work/pair-bravo.out")" "$i" 10.77.0.1 alpha.test \
        w alpha "/srv/alpha/file $i.txt" "$i" $'x\ty' ""
done

echo "--- three workstations on a bridge, each sending to the other two"
S=${tag}s
make_station "$S" "$BRIDGE_HOSTS"
ip -n "$S" link add br0 type bridge
ip -n "$S" link set br0 up
stations=(alpha bravo charlie)
declare -A ns_of ip_of peers_of
peers_of=([alpha]=bravo.test,charlie.test [bravo]=charlie.test,alpha.test
          [charlie]=alpha6.test,bravo6.test)  # charlie sends over IPv6
for k in 0 1 2; do
    name=${stations[k]}
    ns=${tag}$((k + 1))
    ns_of[$name]=$ns
    make_station "$ns" "$BRIDGE_HOSTS"
    ip -n "$ns" link add eth0 type veth peer name "port$k" netns "$S"
    ip -n "$S" link set "port$k" master br0 up
    ip -n "$ns" addr add "10.77.1.$((k + 1))/24" dev eth0
    ip -n "$ns" addr add "fd77::$((k + 1))/64" dev eth0 nodad
    ip -n "$ns" link set eth0 up
    check "$name's link is up" poll 30 bash -c "$(declare -f link_is_up); link_is_up $ns eth0"
done
ip_of=([alpha]=10.77.1.1 [bravo]=10.77.1.2 [charlie]=fd77::3)
host_of() { [[ $1 == charlie ]] && echo charlie6.test || echo "$1.test"; }

declare -A pid_of
for name in "${stations[@]}"; do
    mkfifo "$work/$name.in"
    listen_in "${ns_of[$name]}" "$name" --send --peers "${peers_of[$name]}"
    pid_of[$name]=$pid
done
# Opening the write ends lets the monitors start; nothing is written before
# all three listen.
exec 5> "$work/alpha.in" 6> "$work/bravo.in" 7> "$work/charlie.in"
for name in "${stations[@]}"; do
    check "$name listens" poll 30 contains "$work/$name.err" "listening on UDP port 8080"
done
records_of alpha 5 >&5
records_of bravo 5 >&6
records_of charlie 5 >&7
exec 5>&- 6>&- 7>&-
for name in "${stations[@]}"; do
    check "$name receives ten records" poll 30 line_count_at_least "$work/$name.out" 10
done
for name in "${stations[@]}"; do
    kill -INT "${pid_of[$name]}"
    wait_exit "${pid_of[$name]}" 30
    check "$name stops on SIGINT with 0 (got $status)" [ "$status" = 0 ]
    check "$name sent five records to two peers" contains "$work/$name.err" \
        "5 records to 2 destinations (10 datagrams sent, 0 sends failed)"
done
for receiver in "${stations[@]}"; do
    lines=$(wc -l < "$work/$receiver.out")
    check "$receiver got exactly ten records (got $lines)" [ "$lines" -eq 10 ]
    number=0
    declare -A next=()
    while IFS= read -r line; do
        read_tsv "$line"
        sender=""
        for name in "${stations[@]}"; do
            [[ ${columns[2]} == "${ip_of[$name]}" ]] && sender=$name
        done
        if [[ -z $sender || $sender == "$receiver" ]]; then
            fail "$receiver: record from '${columns[2]}': $line"
            continue
        fi
        i=${next[$sender]:-0}
        expect_record "$line" "$number" "${ip_of[$sender]}" "$(host_of "$sender")" \
            w "$sender" "/srv/$sender/file $i.txt" "$i" $'x\ty' ""
        next[$sender]=$((i + 1))
        number=$((number + 1))
    done < "$work/$receiver.out"
    for name in "${stations[@]}"; do
        [[ $name == "$receiver" ]] && continue
        check "$receiver got five records from $name (got ${next[$name]:-0})" [ "${next[$name]:-0}" -eq 5 ]
    done
    unset next
done

finish
