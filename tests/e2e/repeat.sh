#!/bin/sh
# Runs the whole CTest suite again and again, to show that it does not flake:
#
#   tests/e2e/repeat.sh N [PAIRS [OTHER_BUILD]]
#
# N runs of build/ (BUILD=dir for another) one after the other, then PAIRS runs of it side
# by side with a second clone's build, both at once, as CI beside a developer would; each
# suite runs its tests side by side, one a core, as scripts/test does. The
# second build is OTHER_BUILD, or a clone of HEAD made and built under $BUILD/repeat/.
# A pair runs through check_isolation.py, which also shows that neither suite touched the
# machine's /dev/COM48; where that exists, the pair runs without that check.
# Prints passes, failures and skips per test, and the log of every run that failed.
# For developers; it is not part of scripts/test. As root, or the e2e and uart tests skip.
set -eu
cd "$(dirname "$0")/../.."
root="$PWD"
runs=${1:?usage: tests/e2e/repeat.sh N [PAIRS [OTHER_BUILD]]}
pairs=${2:-0}
build=$(cd "${BUILD:-build}" && pwd)
out="$build/repeat"
rm -rf "$out/logs" && mkdir -p "$out/logs"
tally="$out/logs/tally"
: >"$tally"

# One suite: its log, and a line "name result" per test in the tally.
suite() {
  dir=$1 log=$2
  ctest --test-dir "$dir" -j "$(nproc)" --output-on-failure >"$log" 2>&1 || true
  sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) [ .]*\**\([A-Za-z]*\).*/\1 \2/p' "$log" >>"$tally.$$.$(basename "$log")"
}

collect() {
  for part in "$tally".*; do
    [ -f "$part" ] || continue
    cat "$part" >>"$tally"
    rm -f "$part"
  done
}

failed_logs=""
note() {
  if ! grep -q '100% tests passed' "$1"; then
    failed_logs="$failed_logs $1"
  fi
}

if [ "$pairs" -gt 0 ]; then
  other=${3:-}
  [ -z "$other" ] || other=$(cd "$other" && pwd)
  if [ -z "$other" ]; then
    clone="$out/clone"
    rm -rf "$clone"
    git clone -q "$root" "$clone"
    "$clone/scripts/build" "$clone/build" >/dev/null || { tail -20 "$clone/build/build.log"; exit 1; }
    other="$clone/build"
  fi
fi

start=$(date +%s)
i=1
while [ "$i" -le "$runs" ]; do
  log="$out/logs/run-$i.log"
  suite "$build" "$log"
  collect
  note "$log"
  printf 'run %d of %d: %s\n' "$i" "$runs" "$(tail -n 20 "$log" | grep -o '[0-9]*% tests passed.*' || echo 'no summary')"
  i=$((i + 1))
done

i=1
while [ "$i" -le "$pairs" ]; do
  a="$out/logs/pair-$i-a.log" b="$out/logs/pair-$i-b.log" iso="$out/logs/pair-$i-isolation.log"
  if [ -e /dev/COM48 ] || [ -L /dev/COM48 ]; then
    suite "$build" "$a" &
    first=$!
    suite "$other" "$b"
    wait "$first"
    echo "/dev/COM48 exists here: not watched" >"$iso"
  else
    /usr/bin/python3 tests/e2e/check_isolation.py "$build" "$other" -- -j "$(nproc)" >"$iso" 2>&1 || true
    cp "$build/isolation-ctest.log" "$a"
    cp "$other/isolation-ctest.log" "$b"
    for log in "$a" "$b"; do
      sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) [ .]*\**\([A-Za-z]*\).*/\1 \2/p' "$log" >>"$tally"
    done
    grep -q '^isolation holds' "$iso" || failed_logs="$failed_logs $iso"
  fi
  collect
  note "$a"
  note "$b"
  printf 'pair %d of %d: %s | %s | %s\n' "$i" "$pairs" \
    "$(tail -n 20 "$a" | grep -o '[0-9]*% tests passed.*' || echo 'no summary')" \
    "$(tail -n 20 "$b" | grep -o '[0-9]*% tests passed.*' || echo 'no summary')" \
    "$(tail -n 1 "$iso")"
  i=$((i + 1))
done

echo "per test, over $runs runs and $pairs pairs ($(($(date +%s) - start)) s):"
awk '{ seen[$1] = 1; n[$1 " " $2]++ }
     END { for (t in seen) printf "  %-24s %3d passed %3d failed %3d skipped\n", t,
                                  n[t " Passed"], n[t " Failed"] + n[t " Timeout"] + n[t " Exception"], n[t " Skipped"] }' \
  "$tally" | sort
if [ -n "$failed_logs" ]; then
  echo "failed runs:$failed_logs"
  exit 1
fi
