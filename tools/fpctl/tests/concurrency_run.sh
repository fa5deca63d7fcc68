#!/bin/bash
# N fpctl processes of the host unit on one data folder for a while, each mixing enroll, identify, verify, delete
# and list, and what came of it: the commands, their exits by code, and the changes lost.
#
# Each worker owns one user and one finger (a bundled print), so that only it changes that user's enrollment and
# knows what the database must hold for it: enrolled after an enrollment reported done, not enrolled after a
# delete reported done, unchanged after a busy reader (exit 4). The other workers' commands run at the same time on
# the same database. A change is lost when a later command of the owner sees the other state: a delete reported
# done whose user is listed, identified, verified or deleted again; an enrollment reported done whose user is not
# listed or is not found by a delete. An identification or verification of an enrolled user that does not
# recognise the finger is counted on its own line. After the run one last list checks every worker's user.
#
# Usage: concurrency_run.sh FPCTL DATA_DIR [WORKERS (10, one per bundled print)] [SECONDS (600)]
# Prints the figures: the commands, their exits by code (in all and per command), the busy share (exit 4 among all
# commands), the changes lost, and what the failed commands (exit 6 or other) said, grouped; exits 1 when a change
# was lost or a command failed, else 0.
set -u
fpctl=$1
data=$2
workers=${3:-10}
seconds=${4:-600}
prints=(101_1 102_1 103_1 104_1 105_1 106_1 107_1 108_1 109_5 110_1)
[ "$workers" -ge 1 ] && [ "$workers" -le ${#prints[@]} ] || { echo "workers: 1 to ${#prints[@]}"; exit 2; }
rm -rf "$data" "$data.log"
mkdir -p "$data.log"
end=$(($(date +%s) + seconds))

# One line per command: worker op exit verdict, verdict one of ok, lost, unrecognised, other.
worker() {
  local w=$1 print=${prints[$1 - 1]} user="w$1" state=absent log="$data.log/w$1" op out code verdict r
  local ops=(enroll enroll enroll enroll enroll identify identify identify identify identify verify verify verify
    verify delete delete delete list list list)
  RANDOM=$((w * 7919))
  while [ "$(date +%s)" -lt "$end" ]; do
    op=${ops[$((RANDOM % ${#ops[@]}))]}
    case $op in
      enroll) out=$("$fpctl" --unit host --data "$data" enroll --user "$user" --touch "$print" 2>&1) ;;
      identify) out=$("$fpctl" --unit host --data "$data" identify --touch "$print" 2>&1) ;;
      verify) out=$("$fpctl" --unit host --data "$data" verify --user "$user" --touch "$print" 2>&1) ;;
      delete) out=$("$fpctl" --unit host --data "$data" delete --user "$user" 2>&1) ;;
      list) out=$("$fpctl" --unit host --data "$data" list 2>&1) ;;
    esac
    code=$?
    verdict=ok
    if [ "$code" -ne 0 ] && [ "$code" -ne 1 ] && [ "$code" -ne 3 ] && [ "$code" -ne 4 ] && [ "$code" -ne 5 ]; then
      verdict=other
      state=unknown
    elif [ "$code" -ne 4 ]; then
      case $op in
        enroll)
          if [ "$code" -eq 0 ]; then
            [ "$state" = present ] && verdict=other # enrolled twice: the duplicate check missed it
            state=present
          elif [ "$code" -eq 3 ]; then
            if echo "$out" | grep -q "enrolled already, as $user's"; then
              [ "$state" = absent ] && verdict=lost # a delete reported done left the finger
              state=present
            else
              verdict=other # taken for another user's finger
            fi
          else
            verdict=other
          fi
          ;;
        delete)
          if [ "$code" -eq 0 ]; then
            [ "$state" = absent ] && verdict=lost
            state=absent
          elif [ "$code" -eq 5 ]; then
            [ "$state" = present ] && verdict=lost
            state=absent
          else
            verdict=other
          fi
          ;;
        identify)
          if [ "$code" -eq 0 ]; then
            if echo "$out" | grep -q "^Identified $user "; then
              [ "$state" = absent ] && verdict=lost
            else
              verdict=other # another user's name for this finger
            fi
          elif [ "$state" = present ]; then
            verdict=unrecognised
          fi
          ;;
        verify)
          if [ "$code" -eq 0 ]; then
            [ "$state" = absent ] && verdict=lost
          elif [ "$state" = present ]; then
            verdict=unrecognised
          fi
          ;;
        list)
          if echo "$out" | grep -q "^  $user "; then r=present; else r=absent; fi
          [ "$state" != unknown ] && [ "$r" != "$state" ] && verdict=lost
          state=$r
          ;;
      esac
    fi
    echo "$w $op $code $verdict" >>"$log"
    if [ "$verdict" != ok ]; then
      { echo "--- $user $op exit $code: $verdict"; echo "$out" | tail -n 3; } >>"$data.log/detail-w$w"
    fi
    # What a command that did not end as its state expects said last, for the grouping at the end.
    if [ "$verdict" != ok ] || [ "$code" -eq 6 ]; then
      echo "$op exit $code ($verdict): $(echo "$out" | tail -n 1)" >>"$data.log/said-w$w"
    fi
  done
  echo "$state" >"$data.log/state-w$w"
}

for w in $(seq 1 "$workers"); do worker "$w" & done
wait

# The state after the run, seen by one last list once every worker has ended.
listed=1
for try in 1 2 3; do
  out=$("$fpctl" --unit host --data "$data" list 2>&1) && { listed=0; break; }
done
for w in $(seq 1 "$workers"); do
  state=$(cat "$data.log/state-w$w")
  if echo "$out" | grep -q "^  w$w "; then r=present; else r=absent; fi
  verdict=ok
  [ "$state" != unknown ] && [ "$r" != "$state" ] && verdict=lost
  [ "$listed" -eq 0 ] || verdict=other
  echo "$w final-list $listed $verdict" >>"$data.log/w$w"
  [ "$verdict" = ok ] || echo "--- w$w final list: $r, expected $state" >>"$data.log/detail-w$w"
done

cat "$data.log"/w[0-9]* | awk -v workers="$workers" -v seconds="$seconds" '
  { n++; code[$3]++; verdict[$4]++; op[$2]++; per[$2, $3]++ }
  END {
    printf "workers %d, %d s: %d commands (", workers, seconds, n
    sep = ""
    for (o in op) { printf "%s%s %d", sep, o, op[o]; sep = ", " }
    printf ")\n"
    printf "exits:"
    for (c in code) printf " %s: %d", c, code[c]
    printf "\n"
    printf "exits per command:"
    for (k in per) { split(k, p, SUBSEP); printf " %s %s: %d;", p[1], p[2], per[k] }
    printf "\n"
    printf "busy (exit 4): %d of %d commands, %.2f %%\n", code[4] + 0, n, n ? 100 * code[4] / n : 0
    printf "failed (exit 6 or other): %d\n", verdict["other"] + 0
    printf "changes lost: %d\n", verdict["lost"] + 0
    printf "enrolled finger not recognised: %d\n", verdict["unrecognised"] + 0
    exit (verdict["lost"] + verdict["other"] > 0) ? 1 : 0
  }'
status=$?
if ls "$data.log"/said-* >/dev/null 2>&1; then
  echo "what the commands that failed or did not end as expected said:"
  cat "$data.log"/said-* | sort | uniq -c | sort -rn
fi
if ls "$data.log"/detail-* >/dev/null 2>&1; then
  echo "details: $data.log/detail-*"
fi
exit $status
