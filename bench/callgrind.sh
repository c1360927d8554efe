#!/usr/bin/env bash
# Instruction counts of the hot operations, from valgrind's callgrind, against
# their regression bounds. Builds the release (BUILD_DIR, default build/release) and runs
# bench/quelbor_instructions under callgrind; each operation's count is the
# total of its loop minus the same loop without it, divided by the loop's
# length. Counts are exact and do not depend on the machine's load.
#   bench/callgrind.sh            the table
#   KEEP=DIR bench/callgrind.sh   also keeps the callgrind files in DIR
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build/release}
jobs=${JOBS:-2}
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake --preset release -B "$build" >/dev/null
fi
cmake --build "$build" -j"$jobs" --target quelbor_instructions quelbor_service >/dev/null

out=${KEEP:-$(mktemp -d)}
mkdir -p "$out"
rm -f "$out"/cg.out*
valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/cg.out" \
  "$build/bench/quelbor_instructions" >"$out/valgrind.log" 2>&1 || {
  cat "$out/valgrind.log" >&2
  exit 1
}

# One line per dump: NAME KIND N INSTRUCTIONS.
for f in "$out"/cg.out.*; do
  awk '/^desc: Trigger: Client Request: / { sub(/^desc: Trigger: Client Request: /, ""); split($0, p, "|"); name = p[1]; kind = p[2]; n = p[3] }
       /^summary: / { total = $2 }
       END { if (name != "") print name, kind, n, total }' "$f"
done | sort | awk '
  function budget(name) {
    if (name ~ /^PlanMove\//) return 100;
    if (name == "NextFrames/18-moving") return 800;
    if (name == "ReadyCycle/18-replanned-and-stepped") return 2500;
    if (name == "PlayMTNStep/20-columns-8-intervals") return 3500;
    if (name == "Host/joints-75000-frames") return 2600;  # per frame
    return "";
  }
  $2 != "run" && !($1 in seen) { seen[$1] = 1; names[++m] = $1 }
  $2 == "run"  { hosts[++k] = $1 }
  $2 == "op"   { op[$1] = $4; n[$1] = $3 }
  $2 == "base" { base[$1] = $4 }
  $2 == "run"  { run[$1] = $4; frames[$1] = $3 }
  END {
    printf "%-44s %14s %10s\n", "operation", "instructions", "budget";
    count = 0; sum = 0;
    for (i = 1; i <= m; ++i) {
      name = names[i];
      per = (op[name] - base[name]) / n[name];
      b = budget(name);
      verdict = b == "" ? "" : (per <= b ? "  ok" : "  OVER");
      over += verdict == "  OVER";
      printf "%-44s %14.1f %10s%s\n", name, per, b, verdict;
      if (name ~ /^PlanMove\//) { sum += per; ++count }
    }
    if (count > 0) {
      avg = sum / count;
      over += avg > 100;
      printf "%-44s %14.1f %10s%s\n", "PlanMove/average-of-the-cases", avg, 100, avg <= 100 ? "  ok" : "  OVER";
    }
    printf "\n%-44s %14s %10s %12s %10s\n", "host run", "instructions", "frames", "per frame", "budget";
    for (i = 1; i <= k; ++i) {
      name = hosts[i];
      per = run[name] / frames[name];
      b = budget(name);
      verdict = b == "" ? "" : (per <= b ? "  ok" : "  OVER");
      over += verdict == "  OVER";
      printf "%-44s %14d %10d %12.1f %10s%s\n", name, run[name], frames[name], per, b, verdict;
    }
    if (over > 0) {
      printf "\n%d figure(s) over their bound\n", over > "/dev/stderr";
      exit 1;
    }
  }' || status=$?
[[ -n ${KEEP:-} ]] || rm -rf "$out"
exit "${status:-0}"
