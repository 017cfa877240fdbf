#!/bin/sh
# The long reliability runs: the tests labelled "reliability" with many more
# trials than the default test run. Builds first; PostgreSQL parts run on a
# throwaway server (pg_virtualenv -t).
#   BIBLIOTEKA_TRIALS  SIGKILLs of a storing, or lending, workstation (default 200)
#   BIBLIOTEKA_RACES   two workstations adding, editing, or lending, at once (default 2000)
#   BIBLIOTEKA_CORPUS  hostile texts typed everywhere         (default 1000)
#   BIBLIOTEKA_SEED    repeats the kill moments of an earlier run
# Exit status: 0 when every run passed.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
runtime=$(mktemp -d)
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen BIBLIOTEKA_REQUIRE_PG=1
export BIBLIOTEKA_TRIALS="${BIBLIOTEKA_TRIALS:-200}"
export BIBLIOTEKA_RACES="${BIBLIOTEKA_RACES:-2000}"
export BIBLIOTEKA_CORPUS="${BIBLIOTEKA_CORPUS:-1000}"
# Each test program once per back end it covers; the names match CTest's.
pg_virtualenv -t sh -c '
    cd build/tests/reliability
    failed=""
    for run in crash:sqlite filesystem:sqlite exit:sqlite hostile:sqlite hostile:postgresql \
               workstations:sqlite workstations:postgresql loanraces:sqlite loanraces:postgresql \
               serverrestart:postgresql; do
        name=${run%%:*}
        backend=${run#*:}
        echo "=== ${name}_${backend}"
        BIBLIOTEKA_TEST_BACKEND=$backend ./tst_$name || failed="$failed ${name}_${backend}"
    done
    if [ -n "$failed" ]; then
        echo "FAILED:$failed"
        exit 1
    fi
    echo "all reliability runs passed"
'
