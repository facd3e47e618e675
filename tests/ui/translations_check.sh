#!/usr/bin/env bash
# Every text the overview and the charts translate is in the translation, translated, and the
# translation holds no text the sources have lost: lupdate, run on the sources as the
# kolonia_translations_lupdate target runs it, changes nothing in it.
# Usage: translations_check.sh LUPDATE TS_FILE SOURCE... -- LUPDATE_OPTION...
set -euo pipefail
lupdate=${1:?usage: translations_check.sh LUPDATE TS_FILE SOURCE... -- LUPDATE_OPTION...}
ts=${2:?usage: translations_check.sh LUPDATE TS_FILE SOURCE... -- LUPDATE_OPTION...}
shift 2
sources=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    sources+=("$1")
    shift
done
shift || true
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kolonia-ts.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAILED: $*"
    exit 1
}

copy="$scratch/$(basename "$ts")"
cp "$ts" "$copy"
"$lupdate" -silent "$@" "${sources[@]}" -ts "$copy" >"$scratch/lupdate.log" 2>&1 ||
    fail "lupdate failed: $(cat "$scratch/lupdate.log")"
diff -u "$ts" "$copy" >"$scratch/diff" ||
    fail "$(basename "$ts") is not up to date with the sources (cmake --build BUILD --target kolonia_translations_lupdate, then translate):"$'\n'"$(cat "$scratch/diff")"
! grep -n 'type="unfinished"\|<translation></translation>\|type="vanished"\|type="obsolete"' "$ts" ||
    fail "$(basename "$ts") has texts without their translation"
count=$(grep -c '<source>' "$ts")
echo "PASSED: all $count texts of the sources are translated in $(basename "$ts")"
