#!/usr/bin/env bash
# The harness itself: what each way of ending a test exits with, and the
# process helpers on a child of the test's own.
set -uo pipefail
source "$(dirname "$0")/harness.sh"
harness=$(dirname "$0")/harness.sh

# CASE|EXPECTED-STATUS: a test body run after sourcing the harness.
while IFS='|' read -r body expected; do
    bash -c "source '$harness'; $body" > /dev/null 2>&1
    status=$?
    check "'$body' exits $expected (got $status)" [ "$status" = "$expected" ]
done <<'CASES'
check "true holds" true; finish|0
check "false holds" false; finish|1
fail "one"; check "true holds" true; finish|1
skip "no tool here"|77
fixture_failed "PostgreSQL did not start"; finish|100
[[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]] && finish|0
CASES
DISPLAY=:99 bash -c "source '$harness'; [[ -z \${DISPLAY:-} ]]"
check "a display that is not with-xvfb's is dropped" [ $? = 0 ]
DISPLAY=:99 ACCESSLOGGER_XVFB_DISPLAY=:99 bash -c "source '$harness'; [[ \$DISPLAY == :99 ]]"
check "with-xvfb's display is kept" [ $? = 0 ]

# The process helpers: a child that ends, one that outlives its deadline.
sleep 30 &
pid=$!
check "a running child is alive" process_alive "$pid"
# Until it has called exec, the child is a copy of this shell: its name
# becomes sleep a moment later.
check "it is alive as sleep" poll 10 process_alive "$pid" sleep
check "it is not another program" process_gone "$pid" bash
wait_exit "$pid" 0
check "wait_exit kills a child past its deadline (status $status)" [ "$status" = timeout ]
check "the child has gone" process_gone "$pid"
(exit 3) &
wait_exit $! 30
check "wait_exit gives the child's status (got $status)" [ "$status" = 3 ]
pids=()
sleep 30 &
pids+=($!)
sleep 30 &
pids+=($!)
end_started
for pid in "${pids[@]}"; do
    wait "$pid" 2> /dev/null
    check "end_started ended $pid" process_gone "$pid"
done
finish
