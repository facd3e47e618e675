#!/usr/bin/env bash
# kolonia-batch on a full disk: every file it writes (record, combined record, picture, pyramid,
# chart, fan, and the colony file) appears whole or not at all, so a write that finds no room
# fails its command with one line and leaves the file that was there before as it was, with
# nothing beside it; a record never ends in half a row. The disk is a small tmpfs that this test
# mounts in a mount namespace of its own, so nothing outside sees it.
# Usage: full_disk_check.sh KOLONIA_BATCH   (exit 77: skipped, where no namespace may be made)
set -euo pipefail
tool=$(realpath "${1:?usage: full_disk_check.sh KOLONIA_BATCH}")
if [ -z "${KOLONIA_OWN_MOUNTS:-}" ]; then
    if ! command -v unshare >/dev/null || ! unshare -m --propagation private true 2>/dev/null; then
        echo "SKIPPED: no mount namespace may be made here (unshare -m needs CAP_SYS_ADMIN)"
        exit 77
    fi
    exec env KOLONIA_OWN_MOUNTS=1 unshare -m --propagation private bash "$0" "$@"
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kolonia-full.XXXXXX")
trap 'cd /; umount "$scratch/disk" 2>/dev/null || true; rm -rf "$scratch"' EXIT
disk="$scratch/disk"
mkdir "$disk" "$scratch/good"
if ! mount -t tmpfs -o size=2m,mode=0755 kolonia-full-disk "$disk"; then
    echo "SKIPPED: no tmpfs may be mounted here"
    exit 77
fi
fail() {
    echo "FAILED: $*"
    exit 1
}

# The good files, made while there is room, and kept aside to compare with. They are small, and
# the files the commands below would write larger: a writer that emptied the old file and wrote
# into its room would not have room for them either.
cd "$disk"
printf 'tick\npicture pic.png\npyramid p.png\nchart c.svg\nrecord r.csv\ntick 5\nbirth\nsave s.txt\n' |
    "$tool" >/dev/null || fail "the good files could not be made"
printf 'record all.csv\ntick 2\n' | "$tool" --runs 2 --fan f.png >/dev/null || fail "the good ensemble files could not be made"
good_files="all.csv c.svg f.png p.png pic.png r.csv s.txt"
for file in $good_files; do
    [ -s "$file" ] || fail "no good $file"
    cp "$file" "$scratch/good/"
done

# Fills the disk to within $1 KiB of full.
fill() {
    rm -f filler
    local free
    free=$(df --output=avail -k . | tail -n 1)
    if [ "$free" -gt "$1" ]; then
        head -c $(((free - $1) * 1024)) /dev/zero >filler 2>/dev/null || true
    fi
}
# The tool's status and standard error on SCRIPT (arguments after it).
run() {
    local script=$1
    shift
    set +e
    printf "$script" | "$tool" "$@" >"$scratch/out" 2>"$scratch/err"
    STATUS=$?
    set -e
    ERR=$(cat "$scratch/err")
}
# After a failing write: every good file as it was, and nothing new on the disk.
expect_untouched() {
    local what=$1
    for file in $good_files; do
        cmp -s "$file" "$scratch/good/$file" || fail "$what: $file was changed ($(stat -c %s "$file") bytes)"
    done
    local names
    names=$(ls -A | tr '\n' ' ')
    [ "$names" = "all.csv c.svg f.png filler p.png pic.png r.csv s.txt " ] || fail "$what: the disk holds $names"
}

# Nothing free: each command that writes fails on its own line and the script goes on.
fill 0
while IFS='|' read -r script arguments expected; do
    run "$script" $arguments
    [ "$STATUS" = 1 ] || fail "$script: status $STATUS: $ERR"
    [ "$ERR" = "$expected" ] || fail "$script: said: $ERR"
    [ -s "$scratch/out" ] || [[ "$script" != *total* ]] || fail "$script: the script did not go on"
    expect_untouched "$script"
done <<'CASES'
birth 4\nrandom-age\ntick\npicture pic.png\ntotal\n||kolonia-batch: line 4: picture pic.png: No space left on device
birth 4\nrandom-age\npyramid p.png\ntotal\n||kolonia-batch: line 3: pyramid p.png: No space left on device
birth 4\nrandom-age\ntick 60\nchart c.svg\ntotal\n||kolonia-batch: line 4: chart c.svg: No space left on device
birth\nrecord r.csv\ntick 300\ntotal\n||kolonia-batch: line 2: record r.csv: No space left on device
birth 4\nsave s.txt\ntotal\n||kolonia-batch: line 2: save s.txt: I/O error 112.
birth 2\nrandom-age\ntick 40\n|--runs 8 --fan f.png|kolonia-batch: --fan f.png: No space left on device
birth\nrecord all.csv\ntick 300\n|--runs 3|kolonia-batch: record all.csv: No space left on device
CASES

# Room for a part of a long record: the rows that do not fit stop the recording (once, on the
# tick's line) and the old record stays whole; no half row is ever read.
for room in 8 24 40; do
    fill "$room"
    run 'birth 4\nrandom-age\nrecord r.csv\ntick 20000\nyear\n'
    [ "$STATUS" = 1 ] || fail "record with $room KiB free: status $STATUS: $ERR"
    [ "$ERR" = "kolonia-batch: line 4: record r.csv: No space left on device (recording stopped)" ] ||
        fail "record with $room KiB free: said: $ERR"
    [ "$(cat "$scratch/out")" = 20000 ] || fail "record with $room KiB free: the script did not go on"
    expect_untouched "record with $room KiB free"
    run 'birth\nrecord all.csv\ntick 3000\n' --runs 6
    [ "$STATUS" = 1 ] || fail "combined record with $room KiB free: status $STATUS: $ERR"
    [[ "$ERR" == *"record all.csv: No space left on device"* ]] || fail "combined record with $room KiB free: said: $ERR"
    expect_untouched "combined record with $room KiB free"
done

# With room again, the same commands put whole new files in place.
rm -f filler
run 'birth\nrecord r.csv\ntick 3\npicture pic.png\n'
[ "$STATUS" = 0 ] && [ "$(wc -l <r.csv)" = 4 ] || fail "with room again: status $STATUS, $(wc -l <r.csv) lines: $ERR"
echo "PASSED: on a full disk every file kolonia-batch writes is the old one or a whole new one"
