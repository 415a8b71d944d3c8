#!/usr/bin/env bash
# Threads and jobs: jobs queued on a job queue start in queue order, and each
# executer pauses 100 ms between two jobs.
set -euo pipefail

echo "\$ zel jobs --jobs 4 --executers 1"
"$ZEL" jobs --jobs 4 --executers 1
echo
echo "\$ zel jobs --jobs 8 --executers 3 --work 50"
"$ZEL" jobs --jobs 8 --executers 3 --work 50
