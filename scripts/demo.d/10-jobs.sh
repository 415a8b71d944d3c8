#!/usr/bin/env bash
# Threads and jobs: jobs queued on a job queue start in queue order, and each
# executer pauses 100 ms between two jobs.
set -euo pipefail

show zel jobs --jobs 4 --executers 1
echo
show zel jobs --jobs 8 --executers 3 --work 50
