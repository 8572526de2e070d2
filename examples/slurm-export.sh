#!/usr/bin/env bash
# Exports an MFIX run as VTK XML on a cluster under Slurm: the time states
# are shared between the ranks (one per node here), each rank writing its
# states with as many threads as its node's cores allow.
#
#   sbatch examples/slurm-export.sh /scratch/me/bed/BED.RES /scratch/me/bed/vtk
#
#SBATCH --job-name=mfixdb-export
#SBATCH --nodes=4
#SBATCH --ntasks-per-node=1
#SBATCH --cpus-per-task=16
#SBATCH --time=02:00:00
#SBATCH --output=mfixdb-export-%j.log
set -euo pipefail

run=${1:?usage: sbatch slurm-export.sh RUN.RES OUTDIR}
outdir=${2:?usage: sbatch slurm-export.sh RUN.RES OUTDIR}
mfixdb=${MFIXDB:-mfixdb}

# OUTDIR must be on a file system every node sees. --update leaves the
# states an earlier (or interrupted) job wrote complete and writes the rest.
srun --cpu-bind=none "$mfixdb" export "$run" "$outdir" --jobs "${SLURM_CPUS_PER_TASK:-1}" --update --quiet
