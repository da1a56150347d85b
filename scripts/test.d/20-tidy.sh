# clang-tidy with .clang-tidy (bug, performance and concurrency checks) on the
# sources of src/ and kavrolog/ (this platform's); any finding fails.
set -euo pipefail
cd "$ROOT"
"$ROOT/scripts/install-packages" clang-tidy
build="$ROOT/build/tidy"
mkdir -p "$ROOT/build"
cmake --preset tidy > "$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; exit 1; }
rm -f "$build.configure.log"
mapfile -t files < <(find src kavrolog -type f -name '*.cpp' -not -path 'src/platform/win/*' \
    -not -path 'kavrolog/src/win/*' | sort)
run-clang-tidy -p "$build" -j "${JOBS:-$(nproc)}" -quiet "${files[@]}" > "$build.log" 2>&1 || {
    grep -E 'warning:|error:' -A3 "$build.log" || cat "$build.log"
    exit 1
}
if grep -qE 'warning:|error:' "$build.log"; then
    grep -E 'warning:|error:' -A3 "$build.log"
    exit 1
fi
echo "tidy: ${#files[@]} files clean"
