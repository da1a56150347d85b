#!/usr/bin/env bash
# The monitor receiving on a LAN whose workstations only a name server knows
# (tests/lan/lan: dnsmasq in a namespace of its own, the receiver asking it
# through "hosts: files dns"). One case per run:
#   name-server  a record from an IPv4 and one from an IPv6 workstation arrive
#                with the names the server gives; the start line says that
#                every record waits for the server
#   rename       with no cache (and a TTL that would allow one), a name
#                changed on the server shows on the very next record
#   nscd-outage  with nscd, a server that stops answering after a sender was
#                seen loses none of 1,000 records sent over 10 s, and they
#                arrive while the server is still silent
# Needs root; everything lives in namespaces and a private mount namespace
# that the test makes, and is removed on exit.
#
# Usage: lan_test.sh MONITOR CASE
set -uo pipefail
monitor=$1
case=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/harness.sh"
lan=$here/lan

if [[ $(id -u) -ne 0 ]]; then
    skip "network namespaces need root"
fi
for tool in dnsmasq nft; do
    command -v "$tool" > /dev/null || skip "$tool is not installed (scripts/test installs it)"
done
if [[ ${3:-} != --private-mounts ]]; then
    # The namespaces' files (/run/netns) live in this mount namespace only,
    # so that a test that is killed leaves none of them behind.
    exec unshare --mount --propagation private bash "$0" "$monitor" "$case" --private-mounts
fi
mkdir -p /run/netns
mount -t tmpfs accesslogger-lan /run/netns || fixture_failed "cannot mount a private /run/netns"

work=$(mktemp -d)
net=$work/lan
cleanup() {
    show_logs "$work"
    ((failures == 0)) || { echo "--- lan logs" >&2; tail -n 20 "$net"/server/queries.log "$net"/log/*.log >&2; }
    "$lan" down "$net"
    rm -rf "$work"
}
trap cleanup EXIT

# receive COUNT [ARGS...]: the monitor in the receiver, ending after COUNT
# records; sets `receiver`.
receive() {
    local count=$1
    shift
    "$lan" exec "$net" receiver "$monitor" --format tsv --count "$count" --timeout 120 "$@" \
        > "$work/receiver.out" 2> "$work/receiver.err" &
    receiver=$!
    check "the receiver listens" poll 30 contains "$work/receiver.err" "listening on UDP port 8080"
}

# send NODE PEER: a monitor in NODE sends the records on standard input to PEER.
send() {
    timeout 60 "$lan" exec "$net" "$1" "$monitor" --send --no-listen --peers "$2" --kind w \
        2>> "$work/$1.err"
}

record() { printf 'w|%s|/srv/%s/file %d.txt|%d|x\ty||\n' "$1" "$1" "$2" "$2"; }

# expect_from LINE NUMBER NODE IP HOST INDEX: one record that NODE sent.
expect_from() {
    expect_record "$1" "$2" "$4" "$5" w "$3" "/srv/$3/file $6.txt" "$6" $'x\ty' ""
}

receiver_ends() {  # receiver_ends DELIVERED
    wait_exit "$receiver" 60
    check "the receiver ends with 0 (got $status)" [ "$status" = 0 ]
    check "the receiver delivered $1 records, the kernel dropped none" \
        contains "$work/receiver.err" "$1 records delivered, 0 datagrams dropped"
}

line() { sed -n "$1p" "$work/receiver.out"; }

case $case in
name-server)
    "$lan" up "$net" --workstations 2 > /dev/null || fixture_failed "tests/lan/lan up"
    check "the receiver's own files do not name ws1" \
        bash -c "! '$lan' exec '$net' receiver getent -s files hosts 10.88.1.1"
    receive 2
    check "the start line says every record waits for the name server" \
        contains "$work/receiver.err" "every record waits for one query to the name server 10.88.0.1"
    record ws1 0 | send ws1 10.88.0.2
    check "ws1's record arrives" poll 30 line_count_at_least "$work/receiver.out" 1
    record ws2 0 | send ws2 fd88::2
    check "ws2's record arrives" poll 30 line_count_at_least "$work/receiver.out" 2
    receiver_ends 2
    expect_from "$(line 1)" 0 ws1 10.88.1.1 ws1.lan.test 0
    expect_from "$(line 2)" 1 ws2 fd88::1:2 ws2.lan.test 0
    queries=$("$lan" queries "$net")
    check "the server was asked for each record (queries: $queries)" [ "$queries" -ge 2 ]
    ;;

rename)
    "$lan" up "$net" --workstations 1 --ttl 300 > /dev/null || fixture_failed "tests/lan/lan up"
    receive 3
    record ws1 0 | send ws1 10.88.0.2
    check "the first record arrives" poll 30 line_count_at_least "$work/receiver.out" 1
    "$lan" rename "$net" ws1 moved || fail "tests/lan/lan rename"
    record ws1 1 | send ws1 10.88.0.2
    check "the second record arrives" poll 30 line_count_at_least "$work/receiver.out" 2
    "$lan" rename "$net" ws1 ws1 || fail "tests/lan/lan rename back"
    record ws1 2 | send ws1 fd88::2
    receiver_ends 3
    expect_from "$(line 1)" 0 ws1 10.88.1.1 ws1.lan.test 0
    expect_from "$(line 2)" 1 ws1 10.88.1.1 moved.lan.test 1
    expect_from "$(line 3)" 2 ws1 fd88::1:1 ws1.lan.test 2
    ;;

nscd-outage)
    "$lan" up "$net" --workstations 2 --ttl 300 > /dev/null || fixture_failed "tests/lan/lan up"
    "$lan" cache "$net" start nscd || fixture_failed "tests/lan/lan cache start nscd"
    receive 1001
    check "the start line names nscd" contains "$work/receiver.err" "through nscd"
    record ws1 0 | send ws1 10.88.0.2
    check "the first record arrives" poll 30 line_count_at_least "$work/receiver.out" 1
    "$lan" outage "$net" on || fail "tests/lan/lan outage on"
    # Proof that the server is silent: a workstation without a cache gets no
    # answer (after the resolver's own time-outs, meanwhile the records go).
    "$lan" exec "$net" ws2 getent hosts 10.88.1.1 > "$work/ws2.lookup" 2>&1 &
    lookup=$!
    # 1,000 records over 10 s: 10 every 100 ms.
    for ((burst = 0; burst < 100; burst++)); do
        for ((i = 1; i <= 10; i++)); do record ws1 $((burst * 10 + i)); done
        sleep 0.1
    done | send ws1 10.88.0.2
    check "all 1,001 records arrive while the server is silent" \
        poll 60 line_count_at_least "$work/receiver.out" 1001
    wait_exit "$lookup" 60
    check "the server is silent: a lookup without a cache fails (status $status)" [ "$status" != 0 ]
    "$lan" outage "$net" off || fail "tests/lan/lan outage off"
    receiver_ends 1001
    out_of_order=$(awk -F'\t' '$1 != NR - 1 { print; exit }' "$work/receiver.out")
    check "the records are numbered 0 to 1000 in order (first out of order: '$out_of_order')" \
        [ -z "$out_of_order" ]
    expect_from "$(line 1001)" 1000 ws1 10.88.1.1 ws1.lan.test 1000
    names=$(cut -f3,4 "$work/receiver.out" | sort | uniq -c | sed 's/^ *//')
    check "every record carries ws1's name (got: $names)" [ "$names" = $'1001 10.88.1.1\tws1.lan.test' ]
    ;;

*)
    echo "unknown case '$case'" >&2
    exit 2
    ;;
esac

finish
