#!/usr/bin/env bash
# The desktop application's installed files: installs the Desktop component
# of the build tree BUILD into a temporary prefix and checks that the
# program, the menu entry, the AppStream metadata and the icons are where a
# desktop looks for them, under one application id, and that
# desktop-file-validate and appstreamcli accept them. Exit status 77 means
# skipped (a validator is not installed).
#
# Usage: desktop_files_test.sh BUILD APP_ID
set -uo pipefail
build=$1 id=$2
source "$(dirname "$0")/../support/harness.sh"
for tool in desktop-file-validate appstreamcli file; do
    command -v "$tool" > /dev/null || skip "$tool is not installed"
done
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --component Desktop --prefix "$prefix" > "$prefix.log" 2>&1 ||
    { cat "$prefix.log"; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"
share=$prefix/share
entry=$share/applications/$id.desktop
metainfo=$share/metainfo/$id.metainfo.xml
[[ -x $prefix/bin/accesslogger-desktop ]] || fail "no bin/accesslogger-desktop"
[[ -f $share/icons/hicolor/scalable/apps/$id.svg ]] || fail "no scalable icon"

# Every PNG is as large as the folder it is in says.
sizes=0
for png in "$share"/icons/hicolor/*x*/apps/"$id".png; do
    [[ -f $png ]] || continue
    size=$(basename "$(dirname "$(dirname "$png")")")
    file "$png" | grep -q "PNG image data, ${size/x/ x }," || fail "$png is not $size: $(file -b "$png")"
    sizes=$((sizes + 1))
done
[[ $sizes -gt 0 ]] || fail "no PNG icon in $share/icons/hicolor"

# The entry starts the installed program and names the installed icon; the
# metadata launches the entry.
if [[ -f $entry ]]; then
    desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
    grep -qx 'Exec=accesslogger-desktop' "$entry" || fail "$entry: $(grep '^Exec=' "$entry")"
    grep -qx "Icon=$id" "$entry" || fail "$entry: $(grep '^Icon=' "$entry")"
else
    fail "no $entry"
fi
if [[ -f $metainfo ]]; then
    appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate $metainfo"
    grep -q "<id>$id</id>" "$metainfo" || fail "$metainfo does not name $id"
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
        fail "$metainfo does not launch $id.desktop"
    grep -q '@' "$metainfo" && fail "$metainfo has a placeholder left: $(grep '@' "$metainfo")"
else
    fail "no $metainfo"
fi
finish
echo "desktop files: $id installed and valid"
