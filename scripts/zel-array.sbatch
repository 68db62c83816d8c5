#!/usr/bin/env bash
# One zel-run batch as a Slurm job array: array task I makes shard I of K.
#
#   sbatch --array=0-$((K - 1)) [--requeue] [--cpus-per-task=J] \
#       scripts/zel-array.sbatch K DIR BATCH-ARGUMENTS...
#
# K is the number of shards. It is given, never taken from
# SLURM_ARRAY_TASK_COUNT, which counts the tasks submitted: a resubmission of
# --array=1,5 has 2. DIR is the output folder, on a filesystem that every
# node sees; BATCH-ARGUMENTS are zel-run batch's (--seed, --track and
# --nonces, or the files; --fuel, ...), without --shard, --jobs and --out,
# which this script gives. Task I resumes DIR/shard-I.jsonl and appends its
# messages to DIR/shard-I.log, so that a requeued task keeps what its first
# copy did; it runs as many workers as --cpus-per-task gives it CPUs. A
# requeued task that finds its first copy still running waits for it
# (zel-run's --wait-lock, an hour by default under Slurm). ZEL_RUN names
# zel-run when it is not on PATH. Then:
#
#   zel-run merge DIR/shard-*.jsonl --out batch.jsonl
#
#SBATCH --job-name=zel-batch
#SBATCH --open-mode=append
set -euo pipefail

if (($# < 3)) || [[ ! $1 =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: sbatch --array=0-(K-1) zel-array.sbatch K DIR BATCH-ARGUMENTS..." >&2
  exit 2
fi
shards=$1 dir=$2
shift 2
if [[ ! ${SLURM_ARRAY_TASK_ID:-} =~ ^[0-9]+$ ]]; then
  echo "zel-array: not a task of a Slurm job array (sbatch --array=0-$((shards - 1)))" >&2
  exit 2
fi
index=$SLURM_ARRAY_TASK_ID
if ((index >= shards)); then
  echo "zel-array: array task $index is beyond the $shards shards (0 to $((shards - 1)))" >&2
  exit 2
fi
mkdir -p -- "$dir"
exec 2>>"$dir/shard-$index.log"
echo "$(date -Is) job ${SLURM_ARRAY_JOB_ID:-?}_$index on $(hostname), start ${SLURM_RESTART_COUNT:-0}" >&2
exec "${ZEL_RUN:-zel-run}" batch "$@" --shard "$index/$shards" --jobs "${SLURM_CPUS_PER_TASK:-1}" \
  --out "$dir/shard-$index.jsonl"
