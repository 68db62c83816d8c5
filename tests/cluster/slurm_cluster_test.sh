#!/usr/bin/env bash
# zel-run batches on a real Slurm cluster: a controller and four nodes, each
# in a network namespace of its own on a bridge in another, so that no address
# of theirs exists outside them. The batch is submitted as a job array with
# the project's job script, merged and verified; then three faults, each of
# which must end with a whole batch that verify finds the same:
#   (a) a whole node killed under --requeue: Slurm requeues its tasks and
#       zel-run resumes their shard files;
#   (b) only a node's slurmd killed while its task runs: the task runs on and
#       its requeued copy waits for the lock on the shard file;
#   (c) a node killed without requeue: merge names the missing shards, and
#       their resubmission completes the batch.
#
#   slurm_cluster_test.sh SCRATCH ZEL_RUN JOB_SCRIPT SETUP
#
# Needs root (or sudo without a password); otherwise it says so in one line
# and is skipped (status 77). SETUP installs Slurm and munge when missing.
# Every process it starts is stopped by its PID, and every namespace and
# folder it made is removed, also when it fails. Figures are printed as
# "figure: ..." lines.
set -euo pipefail
shopt -s inherit_errexit
# The jobs run in a folder of their own: every path is made absolute.
scratch=$(realpath -m "$1") zel_run=$(realpath "$2") job_script=$(realpath "$3") setup=$4

if ((EUID != 0)); then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    exec sudo -n bash "$0" "$@"
  fi
  echo "skipped: the Slurm cluster test needs root or sudo (network namespaces and daemons)"
  exit 77
fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

start=$(now)
"$setup" --cluster || fail "Slurm and munge could not be installed"
installed=$(since "$start")

# The names of this run: namespaces zelN-ctl, zelN-n1 ... zelN-n4 and the
# bridge's zelN-br, where N is this process's PID, so that two runs on one
# machine never meet. The addresses are the same in every run: each run's
# network is its own.
tag=zel$$
hosts=(ctl n1 n2 n3 n4)
declare -A address=([ctl]=10.219.19.1 [n1]=10.219.19.11 [n2]=10.219.19.12 [n3]=10.219.19.13
                    [n4]=10.219.19.14)
nodes=(n1 n2 n3 n4)
work=$(mktemp -d /tmp/zel-slurm.XXXXXX)
namespaces=()
daemons=() # PIDs of munged, slurmctld and the slurmd of each node
declare -A slurmd_pid

# Everything this run started, by PID: the daemons and whatever runs in its
# namespaces (job steps, the tasks of a node whose slurmd was killed); then
# the namespaces (their links and the bridge with them) and the folder.
cleanup() {
  local status=$? pids=() ns
  for ns in "${namespaces[@]}"; do
    mapfile -t -O "${#pids[@]}" pids < <(ip netns pids "$ns" 2>/dev/null)
  done
  pids+=("${daemons[@]}")
  if ((${#pids[@]} > 0)); then
    kill -TERM "${pids[@]}" 2>/dev/null || true
    for _ in $(seq 50); do
      local alive=()
      for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive+=("$pid"); done
      ((${#alive[@]} == 0)) && break
      sleep 0.1
    done
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    for pid in "${daemons[@]}"; do wait "$pid" 2>/dev/null || true; done
  fi
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  if ((status != 0)) && [[ -d $work ]]; then
    mkdir -p "$scratch"
    rm -rf "$scratch/logs"
    cp -r "$work/log" "$scratch/logs" 2>/dev/null || true
    echo "the daemons' logs are kept in $scratch/logs" >&2
  fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# --- The network: a bridge in a namespace of its own, one veth pair per host.
ip netns add "$tag-br"
namespaces+=("$tag-br")
ip -n "$tag-br" link add br0 type bridge
ip -n "$tag-br" link set br0 up
for host in "${hosts[@]}"; do
  ip netns add "$tag-$host"
  namespaces+=("$tag-$host")
  ip link add eth0 netns "$tag-$host" type veth peer name "$host" netns "$tag-br"
  ip -n "$tag-br" link set "$host" master br0 up
  ip -n "$tag-$host" addr add "${address[$host]}/24" dev eth0
  ip -n "$tag-$host" link set eth0 up
  ip -n "$tag-$host" link set lo up
done

# Runs a command in a host's network namespace. `ip netns exec` would mount
# a /sys without cgroups, where slurmd does not start; nsenter leaves it.
in_host() {
  local host=$1
  shift
  nsenter --net="/run/netns/$tag-$host" "$@"
}
# Starts a daemon in a host's namespace under the host's own name (slurmctld
# starts only on the host that SlurmctldHost names), in the background; each
# step execs the next, so that $! is the daemon's PID.
daemon_on() { # HOST LOG COMMAND...
  local host=$1 log=$2
  shift 2
  nsenter --net="/run/netns/$tag-$host" unshare --uts \
    sh -c 'hostname "$1" && shift && exec "$@"' sh "$host" "$@" </dev/null >>"$log" 2>&1 &
}

# --- munge: one key and one daemon for all hosts, which share this kernel.
# Every folder above its socket must be searchable by all.
chmod 755 "$work"
mkdir -p "$work"/{munge,log,state,spool,run,out}
chmod 700 "$work/munge"
head -c 1024 /dev/urandom >"$work/munge/key"
chmod 400 "$work/munge/key"
munged --foreground --force --key-file="$work/munge/key" --socket="$work/munge/socket" \
  --pid-file="$work/munge/pid" --log-file="$work/log/munged.log" \
  --seed-file="$work/munge/seed" </dev/null >/dev/null 2>&1 &
daemons+=($!)
for _ in $(seq 100); do [[ -S $work/munge/socket ]] && break; sleep 0.05; done
[[ -S $work/munge/socket ]] || fail "munged did not start: $(cat "$work/log/munged.log")"

# --- Slurm: no cgroups, no database; a dead node is noticed in about 10 s,
# and a requeued task starts again about 10 s later.
export SLURM_CONF=$work/slurm.conf
{
  cat <<EOF
ClusterName=zel
SlurmctldHost=ctl(${address[ctl]})
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/socket,cred_expire=10
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$work/log/jobcomp.txt
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU,CR_LLN
SchedulerParameters=bf_interval=5
MailProg=/bin/true
ReturnToService=2
SlurmdTimeout=10
MessageTimeout=5
JobRequeue=0
MpiDefault=none
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool/%n
SlurmctldPidFile=$work/run/slurmctld.pid
SlurmdPidFile=$work/run/slurmd-%n.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd-%n.log
EOF
  for node in "${nodes[@]}"; do
    echo "NodeName=$node NodeAddr=${address[$node]} CPUs=2 RealMemory=2000 State=UNKNOWN"
  done
  echo "PartitionName=all Nodes=n[1-4] Default=YES MaxTime=INFINITE State=UP"
} >"$SLURM_CONF"

daemon_on ctl "$work/log/slurmctld.out" slurmctld -D -i -f "$SLURM_CONF"
daemons+=($!)
start_slurmd() {
  daemon_on "$1" "$work/log/slurmd-$1.out" slurmd -D -N "$1" -f "$SLURM_CONF"
  slurmd_pid[$1]=$!
  daemons+=($!)
}
for node in "${nodes[@]}"; do start_slurmd "$node"; done

# The commands reach the controller from its namespace.
slurm() { in_host ctl "$@"; }
node_state() { slurm scontrol show node "$1" -o | sed -nE 's/.* State=([A-Z+_]*).*/\1/p'; }
wait_idle() { # NODE...: until each is idle (scontrol, not sinfo, which lags)
  local deadline=$((SECONDS + 60)) node
  for node in "$@"; do
    until [[ $(node_state "$node" 2>/dev/null) == IDLE ]]; do
      ((SECONDS < deadline)) || fail "node $node is $(node_state "$node") after 60 s"
      sleep 0.2
    done
  done
}
wait_idle "${nodes[@]}"
echo "figure: set-up $(since "$start") s (of which installing or checking the packages $installed s)"

# --- The batch: generated challenges of 3000 variables at ratio 4.0, some
# solved, some at their budget.
seed=000000000000000000000000000000000000000000000000000000000000e019
batch=(--seed $seed --track num_variables=3000,clauses_to_variables_permille=4000
       --fuel 100000000)
export ZEL_RUN=$zel_run

# submit NAME K NONCES [SBATCH-OPTIONS...]: the job id of the array.
submit() {
  local name=$1 shards=$2 nonces=$3
  shift 3
  slurm sbatch --parsable --array="${ARRAY:-0-$((shards - 1))}" --chdir="$work" \
    --output="$work/out/$name-%A_%a.out" "$@" \
    "$job_script" "$shards" "$work/$name" "${batch[@]}" --nonces "$nonces" | cut -d';' -f1
}
# The array's tasks that have not ended, as "TASK STATE NODE" lines; a
# question that the controller did not answer is asked again.
tasks_of() {
  local tasks
  for _ in $(seq 20); do
    if tasks=$(slurm squeue -h -j "$1" -r -o '%K %T %N' 2>&1); then
      echo "$tasks"
      return
    fi
    [[ $tasks == *"Invalid job id"* ]] && return # ended long ago
    sleep 0.5
  done
  fail "squeue: $tasks"
}
wait_end() { # JOB SECONDS
  local deadline=$((SECONDS + $2)) tasks
  while :; do
    tasks=$(tasks_of "$1") || exit 1 # squeue failed: tasks_of said why
    [[ -z $tasks ]] && return
    ((SECONDS < deadline)) || fail "job $1 has not ended after $2 s: $tasks"
    sleep 0.2
  done
}
# The node of a running task of the job, once one runs.
running_node() { # JOB
  local deadline=$((SECONDS + 60)) node
  while :; do
    node=$(tasks_of "$1" | awk '$2 == "RUNNING" && $3 != "" { print $3; exit }')
    [[ -n $node ]] && break
    ((SECONDS < deadline)) || fail "no task of job $1 runs after 60 s: $(tasks_of "$1")"
    sleep 0.1
  done
  echo "$node"
}
# merge_whole NAME: merges the shards and verifies every run.
merge_whole() {
  local name=$1 status=0
  "$zel_run" merge "$work/$name"/shard-*.jsonl --out "$work/$name.jsonl" >"$work/merge.txt" || status=$?
  ((status == 0)) || fail "$name: merge exited with $status: $(cat "$work/merge.txt")"
  grep -q "^whole: $runs runs of the batch" "$work/merge.txt" || fail "$name: $(cat "$work/merge.txt")"
  "$zel_run" verify "$work/$name.jsonl" --jobs 2 >"$work/verify.txt" 2>&1 ||
    fail "$name: verify: $(cat "$work/verify.txt")"
  grep -q "$runs runs made again, 0 differ" "$work/verify.txt" ||
    fail "$name: verify: $(cat "$work/verify.txt")"
  echo "$name: merged whole and verified, $runs runs, 0 differ"
}
# Kills every process of a node: its slurmd, its job steps and their tasks.
kill_node() {
  local pids
  mapfile -t pids < <(ip netns pids "$tag-$1")
  kill -KILL "${pids[@]}"
}

# 1. The whole batch, 8 shards, and the same shards as plain processes.
shards=8 nonces=0..480 runs=480
began=$(now)
job=$(submit whole $shards $nonces)
wait_end "$job" 150
array_seconds=$(since "$began")
merge_whole whole
began=$(now)
plain=()
mkdir -p "$work/plain"
for ((i = 0; i < shards; i++)); do
  setsid "$zel_run" batch "${batch[@]}" --nonces $nonces --shard $i/$shards --jobs 1 \
    --out "$work/plain/shard-$i.jsonl" 2>/dev/null &
  plain+=($!)
done
for pid in "${plain[@]}"; do wait "$pid" || fail "a plain shard process failed"; done
plain_seconds=$(since "$began")
echo "figure: $shards shards of $runs runs: the array $array_seconds s from submission to end," \
  "plain processes $plain_seconds s (ratio $(ratio "$array_seconds" "$plain_seconds"))"

# 2. (a) A whole node killed while its tasks run; Slurm requeues them.
began=$(now)
job=$(submit requeued $shards $nonces --requeue)
node=$(running_node "$job")
killed=$(now)
kill_node "$node"
wait_end "$job" 150
echo "figure: (a) node $node killed: the array ended $(since "$killed") s after the kill," \
  "$(since "$began") s after submission"
grep -q "start 1\$" "$work"/requeued/shard-*.log || fail "(a): no task was requeued"
merge_whole requeued
start_slurmd "$node"
wait_idle "$node"

# 3. (b) Only a node's slurmd killed: its task runs on, and the requeued copy
# waits for the lock on the shard file until the first copy has ended. Slurm
# finds the node dead about 25 s after the kill and starts the copy some 10 s
# later, by when a quick machine would have ended the first copy: so the first
# copy, once it holds its lock (its first run written), is held stopped from
# the kill until its requeued copy has met the lock, and then goes on.
shards=2 nonces=0..960 runs=960
began=$(now)
job=$(submit lock $shards $nonces --requeue)
node=$(running_node "$job")
task=$(tasks_of "$job" | awk -v node="$node" '$2 == "RUNNING" && $3 == node { print $1; exit }')
deadline=$((SECONDS + 60))
until [[ -s $work/lock/shard-$task.jsonl ]]; do
  ((SECONDS < deadline)) || fail "(b): task $task on $node wrote no run in 60 s"
  sleep 0.1
done
killed=$(now)
kill -KILL "${slurmd_pid[$node]}"
mapfile -t held < <(ip netns pids "$tag-$node")
kill -STOP "${held[@]}" 2>/dev/null || true
deadline=$((SECONDS + 120))
until grep -q 'is in use by another batch; waiting up to 3600 s' "$work/lock/shard-$task.log" 2>/dev/null; do
  ((SECONDS < deadline)) ||
    fail "(b): no requeued copy met the lock in 120 s: $(cat "$work"/lock/shard-*.log)"
  sleep 0.2
done
kill -CONT "${held[@]}" 2>/dev/null || true
wait_end "$job" 240
echo "figure: (b) slurmd of $node killed: the array ended $(since "$killed") s after the kill," \
  "$(since "$began") s after submission"
grep -l "start 1\$" "$work"/lock/shard-*.log >/dev/null || fail "(b): no task was requeued"
grep -q 'is in use by another batch; waiting up to 3600 s' "$work"/lock/shard-*.log ||
  fail "(b): the requeued task did not meet its first copy: $(cat "$work"/lock/shard-*.log)"
waited=$(sed -nE 's/.* is free after ([0-9.]+) s; resuming$/\1/p' "$work"/lock/shard-*.log)
[[ -n $waited ]] || fail "(b): the requeued task did not resume: $(cat "$work"/lock/shard-*.log)"
echo "figure: (b) the requeued copy waited $waited s for its first copy"
merge_whole lock
# The first copy's node comes back once its slurmd does.
start_slurmd "$node"
wait_idle "${nodes[@]}"

# 4. (c) A node killed without requeue: its tasks fail, merge names their
# shards, and their resubmission completes the batch.
shards=8 nonces=0..480 runs=480
job=$(submit resubmitted $shards $nonces)
node=$(running_node "$job")
killed=$(now)
kill_node "$node"
wait_end "$job" 150
status=0
"$zel_run" merge "$work"/resubmitted/shard-*.jsonl --out "$work/resubmitted.jsonl" \
  >"$work/merge.txt" || status=$?
((status == 3)) || fail "(c): merge of the incomplete batch exited with $status: $(cat "$work/merge.txt")"
[[ ! -e $work/resubmitted.jsonl ]] || fail "(c): merge wrote an incomplete batch"
array=$(sed -nE 's/^incomplete: .*; resubmit them with --array=([0-9,-]+)$/\1/p' "$work/merge.txt")
[[ -n $array ]] || fail "(c): merge named no shards to resubmit: $(cat "$work/merge.txt")"
job=$(ARRAY=$array submit resubmitted $shards $nonces)
wait_end "$job" 150
echo "figure: (c) node $node killed: merge named shards $array; whole again $(since "$killed") s" \
  "after the kill"
merge_whole resubmitted
echo "figure: the whole test $(since "$start") s"
echo "Slurm cluster: all passed"
