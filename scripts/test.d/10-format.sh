# The sources follow .clang-format: clang-format --dry-run -Werror on every
# C++ file of the project's source directories.
set -euo pipefail
cd "$ROOT"
"$ROOT/scripts/install-packages" clang-format
dirs=()
for dir in src include kavrolog tests fuzz bench examples; do
    [[ -d "$dir" ]] && dirs+=("$dir")
done
find "${dirs[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z |
    xargs -0 clang-format --dry-run -Werror
echo "format: clean"
