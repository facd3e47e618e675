#!/usr/bin/env bash
# docs/batch.md's Slurm recipe on a real cluster: a single-node Slurm (slurmctld, slurmd and munged)
# started here, with every file under one temporary folder and ports nobody listens on. A trivial
# array job shows the cluster runs jobs; then the docs' array job runs slices of an experiment with
# --only and --merge joins them, and the merged files must be byte for byte those of the whole
# experiment run on this machine. Where the daemons cannot start, the check is skipped (exit 77)
# with the reason; it never passes without running.
# Usage: slurm_check.sh KOLONIA_BATCH BATCH_MD
set -euo pipefail
tool=${1:?usage: slurm_check.sh KOLONIA_BATCH BATCH_MD}
doc=${2:?usage: slurm_check.sh KOLONIA_BATCH BATCH_MD}
skip() {
    echo "SKIPPED: $*"
    exit 77
}
fail() {
    echo "FAILED: $*"
    exit 1
}
for program in munged mungekey slurmctld slurmd sbatch squeue scancel scontrol setsid; do
    command -v "$program" >/dev/null 2>&1 || PATH="$PATH:/usr/sbin:/sbin"
    command -v "$program" >/dev/null 2>&1 || skip "$program is missing (scripts/deps.sh test installs Slurm and munge)"
done

# Short: the munge socket's path must fit a socket address.
top=$(mktemp -d /tmp/kolonia-slurm.XXXXXX)
chmod 755 "$top"
export SLURM_CONF="$top/slurm.conf"
pids=()

# A process has ended once /proc has no entry for it or shows it a zombie (state Z, not yet reaped).
alive() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}
# Waits up to $2 tenths of a second for process $1 to end.
wait_end() {
    local tries=$2
    while alive "$1" && [ "$tries" -gt 0 ]; do
        sleep 0.1
        tries=$((tries - 1))
    done
    ! alive "$1"
}
# The slurmstepd processes of this cluster outlive slurmd: found by the SLURM_CONF in their
# environment, ended by PID.
end_steps() {
    local environ pid
    for environ in /proc/[0-9]*/environ; do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = slurmstepd ] || continue
        tr '\0' '\n' <"$environ" 2>/dev/null | grep -qxF "SLURM_CONF=$SLURM_CONF" || continue
        kill -9 "$pid" 2>/dev/null || true
    done
}
cleanup() {
    local status=$? pid jobs tries=100
    trap '' INT TERM
    if [ -n "${controller:-}" ] && alive "$controller"; then
        scancel --quiet --full --user "$(id -un)" >/dev/null 2>&1 || true
        while [ "$tries" -gt 0 ]; do
            jobs=$(squeue --noheader --format=%i 2>/dev/null) || break
            [ -z "$jobs" ] && break
            sleep 0.1
            tries=$((tries - 1))
        done
        scontrol shutdown >/dev/null 2>&1 || true
    fi
    for pid in "${pids[@]}"; do
        wait_end "$pid" 100 || kill -9 "$pid" 2>/dev/null || true
    done
    [ -n "${munge:-}" ] && { kill "$munge" 2>/dev/null || true; wait_end "$munge" 50 || kill -9 "$munge" 2>/dev/null || true; }
    end_steps
    if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
        for log in "$top"/log/*.log; do
            [ -f "$log" ] && { echo "== $log"; tail -n 30 "$log"; }
        done
    fi
    rm -rf "$top"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Ports nobody listens on, from the kernel's tables of TCP sockets.
used_ports=
for table in /proc/net/tcp /proc/net/tcp6; do
    [ -r "$table" ] || continue
    while read -r _ local _; do
        [[ "$local" == *:* ]] && used_ports+=$'\n'$((16#${local##*:}))
    done <"$table"
done
free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 40000))
        grep -qx "$port" <<<"$used_ports" || { echo "$port"; used_ports+=$'\n'"$port"; return; }
    done
}
ctld_port=$(free_port)
slurmd_port=$(free_port)

# munge: key folder 700 and key 400; the socket's folder must be world-searchable.
mkdir -p "$top/munge/etc" "$top/munge/run" "$top/munge/lib" "$top/log" "$top/state" "$top/spool" "$top/jobs"
chmod 700 "$top/munge/etc" "$top/munge/lib"
chmod 755 "$top/munge/run"
mungekey --create --keyfile="$top/munge/etc/munge.key" >/dev/null 2>&1 ||
    dd if=/dev/urandom of="$top/munge/etc/munge.key" bs=1024 count=1 status=none
chmod 400 "$top/munge/etc/munge.key"
socket="$top/munge/run/munge.socket"
setsid munged --foreground --force --socket="$socket" --key-file="$top/munge/etc/munge.key" \
    --pid-file="$top/munge/run/munged.pid" --seed-file="$top/munge/lib/munged.seed" \
    --log-file="$top/log/munged.log" </dev/null >>"$top/log/munged.out" 2>&1 &
munge=$!
for _ in $(seq 100); do
    [ -S "$socket" ] && break
    alive "$munge" || break
    sleep 0.1
done
[ -S "$socket" ] || skip "munged does not start: $(tail -n 3 "$top/log/munged.out" "$top/log/munged.log" 2>/dev/null | tr '\n' ' ')"

node=$(slurmd -C | head -n 1 | sed 's/ UpTime=[^ ]*//')
[[ "$node" == NodeName=* ]] || skip "slurmd -C does not describe this machine: $node"
node_name=${node#NodeName=}
node_name=${node_name%% *}
user=$(id -un)
cat >"$SLURM_CONF" <<EOF
ClusterName=kolonia
SlurmctldHost=$node_name
SlurmUser=$user
SlurmdUser=$user
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$top/state
SlurmdSpoolDir=$top/spool
SlurmctldPidFile=$top/slurmctld.pid
SlurmdPidFile=$top/slurmd.pid
SlurmctldLogFile=$top/log/slurmctld.log
SlurmdLogFile=$top/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MailProg=/bin/true
MinJobAge=5
ReturnToService=2
$node State=UNKNOWN
PartitionName=local Nodes=$node_name Default=YES MaxTime=INFINITE State=UP
EOF

setsid slurmctld -D -i </dev/null >>"$top/log/slurmctld.out" 2>&1 &
controller=$!
pids+=("$controller")
setsid slurmd -D </dev/null >>"$top/log/slurmd.out" 2>&1 &
pids+=("$!")
ready=
for _ in $(seq 200); do
    alive "$controller" || break
    if sinfo --noheader --format=%t 2>/dev/null | grep -qE '^(idle|mix|alloc)'; then
        ready=1
        break
    fi
    sleep 0.1
done
[ -n "$ready" ] || skip "the Slurm daemons do not start: $(tail -n 3 "$top/log/slurmctld.log" "$top/log/slurmd.log" "$top"/log/*.out 2>/dev/null | tr '\n' ' ')"
echo "ok: a single-node cluster on ports $ctld_port and $slurmd_port"

# sbatch --wait in the background, so that a signal reaches the clean-up at once.
sbatch() {
    command sbatch "$@" &
    wait $!
}

# A trivial array job.
cd "$top/jobs"
cat >trivial.sh <<'EOF'
#!/bin/bash
#SBATCH --array=1-4
#SBATCH --cpus-per-task=1
echo "task $SLURM_ARRAY_TASK_ID" > "task-$SLURM_ARRAY_TASK_ID.txt"
EOF
sbatch --wait --quiet --output=/dev/null trivial.sh || fail "the trivial array job failed"
for i in 1 2 3 4; do
    [ "$(cat "task-$i.txt" 2>/dev/null)" = "task $i" ] || fail "task $i of the trivial array job wrote nothing"
done
echo "ok: a trivial array job of 4 tasks"

# The docs' recipe: its experiment, its job script and its commands, each an indented block of
# the section, run as they stand.
mkdir -p "$top/bin" "$top/cluster" "$top/here"
ln -s "$tool" "$top/bin/kolonia-batch"
export PATH="$top/bin:$PATH"
awk -v dir="$top/cluster" '
    /^## / { inside = ($0 == "## Beyond one machine") }
    /^### / && inside { slurm = ($0 == "### On a Slurm cluster") }
    !slurm { next }
    /^    \$ cat [^ ]+$/ { file = dir "/" $3; printf "" > file; next }
    /^    \$ / { sub(/^    \$ /, ""); print >> (dir "/commands.sh"); file = ""; next }
    /^    / && file != "" { sub(/^    /, ""); print >> file; next }
    /^$/ { next }
    { file = "" }
' "$doc"
for part in experiment.txt replicates.sh commands.sh; do
    [ -s "$top/cluster/$part" ] || fail "docs/batch.md's Slurm recipe has no $part"
done
grep -q -- '--only' "$top/cluster/replicates.sh" || fail "the recipe's job does not run slices"
grep -q -- '--merge' "$top/cluster/commands.sh" || fail "the recipe does not merge"
(cd "$top/cluster" && source ./commands.sh) || fail "the recipe's commands failed"

# The same experiment on this machine, whole.
cp "$top/cluster/experiment.txt" "$top/here/"
cd "$top/here"
whole=$(sed -n 's/.*\(kolonia-batch .*--runs [0-9]*\).*/\1/p' "$top/cluster/replicates.sh" | head -n 1)
[ -n "$whole" ] || fail "the recipe's kolonia-batch line is not found"
eval "$whole --fan fan.png experiment.txt" >out.txt
failed=0
check() { # what, then the two files
    if cmp -s "$2" "$3"; then echo "ok: $1"; else echo "FAILED: $1 ($2 and $3 differ)"; failed=$((failed + 1)); fi
}
for file in years.csv fan.png out.txt; do
    check "$file merged from the slices and run whole" "$top/here/$file" "$top/cluster/$file"
done
[ "$failed" -eq 0 ]
