#!/bin/sh
# Two fpctl processes on one data folder. While one enrolls (its database handle open for the whole session), the
# other lists and deletes a user, whose close-time purge would rename a new file over the open database. Every
# enrollment and delete reported as done holds afterwards. The delete starts at a few moments of the enrollment,
# so that some fall inside it. A database that stays busy with the other process's change beyond fpctl's short wait
# makes that command report the reader busy; such a run reports nothing as done and is not counted. On a
# loaded machine the moments shift, so more moments are tried until one run has had both done.
# Usage: shared_data_test.sh FPCTL DATA_DIR
set -u
fpctl=$1
data=$2
counted=0
runs=0
for delay in 0.2 0.5 0.8 0.35 1.1 0.65 1.4 0.1 0.3 0.6 0.9 1.2 0.45 0.75 1.0 0.15; do
  if [ "$runs" -ge 3 ] && [ "$counted" -gt 0 ]; then break; fi
  runs=$((runs + 1))
  rm -rf "$data" "$data.bob" "$data.ann"
  "$fpctl" --data "$data" enroll --user ann --touch A >/dev/null || { echo "setup enrollment failed"; exit 1; }
  "$fpctl" --data "$data" enroll --user bob --touch B >"$data.bob" 2>&1 &
  bob=$!
  sleep "$delay"
  "$fpctl" --data "$data" list >/dev/null 2>&1
  "$fpctl" --data "$data" delete --user ann >"$data.ann" 2>&1
  wait "$bob"
  list=$("$fpctl" --data "$data" list)
  if grep -q "Enrolled bob" "$data.bob"; then
    echo "$list" | grep -q "^  bob " || { echo "bob's enrollment was lost (delete after ${delay}s)"; exit 1; }
  fi
  if grep -q "Deleted ann" "$data.ann"; then
    if echo "$list" | grep -q "^  ann "; then echo "ann is still listed (delete after ${delay}s)"; exit 1; fi
    grep -q "Enrolled bob" "$data.bob" && counted=$((counted + 1))
  fi
done
[ "$counted" -gt 0 ] || { echo "no run had both the enrollment and the delete done"; exit 1; }
echo "nothing lost in $counted runs"
