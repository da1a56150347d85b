# Every fuzz target for 30 s under ASan+UBSan with libFuzzer (scripts/fuzz).
set -euo pipefail
bash "$ROOT/scripts/fuzz" 30
