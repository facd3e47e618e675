#!/usr/bin/env bash
# The man pages made at build time render without a single warning from man and troff, name their
# program, show its options, keep the Russian button captions of the help they were made from, and
# have their examples (a replicate run, a sweep of seeds, charts) and the pages to see also.
# Usage: man_check.sh MAN_DIR
set -euo pipefail
man_dir=${1:?usage: man_check.sh MAN_DIR}
fail() {
    echo "FAILED: $*"
    exit 1
}

# page, then texts its rendering must hold; "synopsis:" texts in its SYNOPSIS, one form a line
cases=(
    "kolonia@synopsis:kolonia [--help | --version]@synopsis:kolonia [--lang ru|en]@kolonia - @--help@--version@kolon.txt@Писать@Читать@F2@Пауза@Продолжить@Темп@EXAMPLES@kolonia --lang en@SEE ALSO@kolonia-batch(1)"
    "kolonia-batch@synopsis:kolonia-batch --generator colony [--seed S] --seeds K@synopsis:kolonia-batch --merge [--record FILE] [--fan FILE] RECORD...@--generator@--only@synopsis:kolonia-batch --print-rates@synopsis:kolonia-batch --help | --version@kolonia-batch - @--help@--version@SCRIPT@Родить@--chart-size@--chart-font@--lang@EXAMPLES@--runs 100 --fan@--seed \"\$seed\"@pyramid pyramid.png@SEE ALSO@kolonia(1)"
)
for case in "${cases[@]}"; do
    IFS='@' read -r -a want <<<"$case"
    page="$man_dir/${want[0]}.1"
    [ -f "$page" ] || fail "no man page $page"
    for file in "$page" "$page.gz"; do
        # The captions are Cyrillic, so the page is read in a UTF-8 locale, as man reads it on
        # any desktop.
        warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l --warnings "$file" 2>&1 >/dev/null) || true
        [ -z "$warnings" ] || fail "$file: $warnings"
    done
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null)
    synopsis=$(sed -n '/^SYNOPSIS$/,/^[A-Z]/{/^ /p}' <<<"$text" | sed 's/^ *//')
    for expected in "${want[@]:1}"; do
        if [[ $expected == synopsis:* ]]; then
            grep -qxF -- "${expected#synopsis:}" <<<"$synopsis" ||
                fail "$page: the SYNOPSIS has no line \"${expected#synopsis:}\":"$'\n'"$text"
        else
            grep -qF -- "$expected" <<<"$text" || fail "$page has no \"$expected\":"$'\n'"$text"
        fi
    done
done
echo "PASSED: the man pages render without warnings"
