#!/usr/bin/env bash
# The hub-scale benchmark of the AUTO mode.
#
# For each size, generates a hub-sized node (tq_bench_gen: areas in two zones with about 50
# links each, 300 users, 1,000 requests), then several times: copies it fresh, times
# `tarquel AUTO` on the copy, and times the I/O floor (tq_io_floor) on another fresh copy:
# a program that only reads every input byte once and writes as many bytes as Tarquel
# wrote. Prints wall time, CPU time and peak memory of both, their ratio, and how the
# targets fare (for comparison it also times the floor spreading its bytes over as many new
# files as the run created, the cost of a message area of one file per message):
#   - the AUTO run within 3 times the floor (wall time);
#   - the AUTO run's time growing no more than 6 times from the first size to the last;
#   - peak memory under 200 bytes per configured link.
# Missed targets are reported, not failed: this is a benchmark. The script fails when a
# tool is missing, when Tarquel ends in a fatal stop, or when a run leaves requests
# unanswered.
#
# Usage: bench/run.sh [options]
#   --smoke          one small size, one run (what CI runs to keep the benchmark working)
#   --sizes "A B"    area counts to measure (default: "10000 50000")
#   --runs N         runs per size (default 5); the summary takes the median
#   --users N --requests N --links N --seed N   the node (defaults 300, 1000, 50, 1)
#   --build DIR      the build folder holding tarquel and the bench tools
#                    (default: $BUILD, else build)
#   --work DIR       where the nodes and copies go (default: a new temporary directory,
#                    removed at the end)
#   --keep           keep the work directory
#   --allow-stop     measure also runs that end in a fatal stop (a part still unfinished)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
sizes="10000 50000"
runs=5
users=300
requests=1000
links=50
seed=1
build="${BUILD:-build}"
work=""
keep=0
allow_stop=0

die() { echo "bench/run.sh: $*" >&2; exit 1; }

while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) sizes="400"; runs=1; users=40; requests=60 ;;
    --sizes) sizes="$2"; shift ;;
    --runs) runs="$2"; shift ;;
    --users) users="$2"; shift ;;
    --requests) requests="$2"; shift ;;
    --links) links="$2"; shift ;;
    --seed) seed="$2"; shift ;;
    --build) build="$2"; shift ;;
    --work) work="$2"; shift ;;
    --keep) keep=1 ;;
    --allow-stop) allow_stop=1 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown option $1 (see --help)" ;;
  esac
  shift
done
case "$runs" in ''|*[!0-9]*|0) die "--runs needs a positive number" ;; esac

case "$build" in /*) ;; *) build="$root/$build" ;; esac
tarquel="$build/tarquel"
gen="$build/tq_bench_gen"
floor="$build/tq_io_floor"
measure="$build/tq_bench_measure"
for tool in "$tarquel" "$gen" "$floor" "$measure"; do
  [ -x "$tool" ] || die "$tool not found: build first (cmake --build $build)"
done

if [ -z "$work" ]; then
  work="$(mktemp -d "${TMPDIR:-/tmp}/tarquel-bench.XXXXXX")"
else
  mkdir -p "$work"
  work="$(cd "$work" && pwd)"
fi
cleanup() { if [ "$keep" = 0 ]; then rm -rf "$work"; else echo "work directory kept: $work"; fi; }
trap cleanup EXIT

# The value of key=VALUE in a line of tq_bench_measure.
field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"; }
# The median of numbers given one per line on stdin.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }

echo "Tarquel AUTO benchmark: $(nproc) CPUs, work directory $work"
echo "node: $users users, $requests requests, about $links links per area, seed $seed; $runs run(s) per size"
echo

summary=()
first_wall=""
first_size=""
last_wall=""
last_size=""
status_all=0

for areas in $sizes; do
  node="$work/node-$areas"
  rm -rf "$node"
  "$gen" --out "$node" --areas "$areas" --users "$users" --requests "$requests" --links "$links" --seed "$seed" >/dev/null
  link_count="$(cat "$node/links.txt")"
  input_bytes="$(cd "$node" && xargs -d '\n' cat <inputs.lst | wc -c)"
  printf 'size %s areas: %s links, %s users, %s requests; inputs %s bytes\n' \
    "$areas" "$link_count" "$users" "$requests" "$input_bytes"
  printf '  %-4s %9s %9s %9s %9s %10s %7s | %9s %9s %9s | %9s\n' run "wall s" "cpu s" "peak MB" "read MB" \
    "written MB" files "floor s" "cpu s" "peak MB" "files s"
  before_files="$(find "$node" -type f | wc -l)"
  t_wall=(); t_cpu=(); t_rss=(); f_wall=(); f_cpu=(); f_rss=(); t_w=(); t_r=(); n_files=(); ff_wall=()
  for run in $(seq 1 "$runs"); do
    copy="$work/run"
    rm -rf "$copy"
    cp -a "$node" "$copy"
    line="$("$measure" --dir "$copy" --stdout "$copy/screen.txt" -- "$tarquel" AUTO -Csquish.cfg)"
    code="$(field status "$line")"
    if [ $((code & 0x80)) -ne 0 ] || [ $((code & 0x01)) -eq 0 ]; then
      echo "  tarquel ended with exit code $code; the end of its log:" >&2
      tail -n 5 "$copy/tarquel.log" 2>/dev/null | sed 's/^/    /' >&2 || true
      if [ "$allow_stop" = 0 ] || [ $((code & 0x80)) -eq 0 ]; then die "tarquel run failed"; fi
      status_all=1
    fi
    left=0
    for n in $(seq 1 "$requests"); do
      [ -e "$copy/netmail/$n.msg" ] && left=$((left + 1))
    done
    if [ "$left" -ne 0 ] && [ $((code & 0x80)) -eq 0 ]; then die "$left request(s) left in the netmail area"; fi
    # Files the run created: those there now, less those of the node it kept.
    created=$(( $(find "$copy" -type f | wc -l) - 1 - (before_files - (requests - left)) ))
    [ "$created" -ge 1 ] || created=1
    n_files+=("$created")
    wchar="$(field wchar "$line")"
    t_wall+=("$(field wall "$line")"); t_cpu+=("$(field cpu "$line")")
    t_rss+=("$(field maxrss_kb "$line")"); t_w+=("$wchar"); t_r+=("$(field rchar "$line")")

    rm -rf "$copy"
    cp -a "$node" "$copy"
    fline="$("$measure" --dir "$copy" -- "$floor" inputs.lst floor.out "$wchar")"
    [ "$(field status "$fline")" = 0 ] || die "tq_io_floor failed"
    f_wall+=("$(field wall "$fline")"); f_cpu+=("$(field cpu "$fline")"); f_rss+=("$(field maxrss_kb "$fline")")

    rm -rf "$copy"
    cp -a "$node" "$copy"
    fline="$("$measure" --dir "$copy" -- "$floor" inputs.lst floor.d "$wchar" "$created")"
    [ "$(field status "$fline")" = 0 ] || die "tq_io_floor failed"
    ff_wall+=("$(field wall "$fline")")
    printf '  %-4s %9.3f %9.3f %9.1f %9.1f %10.1f %7s | %9.3f %9.3f %9.1f | %9.3f\n' "$run" \
      "${t_wall[-1]}" "${t_cpu[-1]}" "$(calc %.3f "${t_rss[-1]} / 1024")" \
      "$(calc %.3f "${t_r[-1]} / 1048576")" "$(calc %.3f "$wchar / 1048576")" "$created" \
      "${f_wall[-1]}" "${f_cpu[-1]}" "$(calc %.3f "${f_rss[-1]} / 1024")" "${ff_wall[-1]}"
  done
  rm -rf "$work/run"

  mw="$(printf '%s\n' "${t_wall[@]}" | median)"; mc="$(printf '%s\n' "${t_cpu[@]}" | median)"
  mr="$(printf '%s\n' "${t_rss[@]}" | median)"
  fw="$(printf '%s\n' "${f_wall[@]}" | median)"; fc="$(printf '%s\n' "${f_cpu[@]}" | median)"
  fr="$(printf '%s\n' "${f_rss[@]}" | median)"
  ffw="$(printf '%s\n' "${ff_wall[@]}" | median)"; nf="$(printf '%s\n' "${n_files[@]}" | median)"
  per_link="$(calc %.1f "$mr * 1024 / $link_count")"
  wall_ratio="$(calc %.1f "$mw / ($fw > 0 ? $fw : 0.0001)")"
  cpu_ratio="$(calc %.1f "$mc / ($fc > 0 ? $fc : 0.0001)")"
  printf '  median: tarquel wall %.3f s, cpu %.3f s, peak %.1f MB (%s bytes/link)\n' "$mw" "$mc" \
    "$(calc %.3f "$mr / 1024")" "$per_link"
  printf '          floor   wall %.3f s, cpu %.3f s, peak %.1f MB\n' "$fw" "$fc" "$(calc %.3f "$fr / 1024")"
  printf '          ratio   wall %sx, cpu %sx, peak %.1fx\n' "$wall_ratio" "$cpu_ratio" \
    "$(calc %.3f "$mr / ($fr > 0 ? $fr : 1)")"
  printf '          floor over %s files: wall %.3f s (tarquel %sx that)\n' "$nf" "$ffw" \
    "$(calc %.1f "$mw / ($ffw > 0 ? $ffw : 0.0001)")"
  echo

  verdict() { if [ "$(calc %d "($1) ? 1 : 0")" = 1 ]; then echo met; else echo MISSED; fi; }
  summary+=("$(printf '%6s areas: AUTO within 3x the floor: %-6s (%sx)   peak under 200 B/link: %-6s (%s B/link)' \
    "$areas" "$(verdict "$mw <= 3 * $fw")" "$wall_ratio" "$(verdict "$per_link < 200")" "$per_link")")
  if [ -z "$first_wall" ]; then first_wall="$mw"; first_size="$areas"; fi
  last_wall="$mw"; last_size="$areas"
done

echo "targets:"
for s in "${summary[@]}"; do echo "  $s"; done
if [ "$first_size" != "$last_size" ]; then
  growth="$(calc %.2f "$last_wall / ($first_wall > 0 ? $first_wall : 0.0001)")"
  if [ "$(calc %d "$growth <= 6 ? 1 : 0")" = 1 ]; then g=met; else g=MISSED; fi
  printf '  time from %s to %s areas grows %sx (no more than 6x): %s\n' "$first_size" "$last_size" "$growth" "$g"
fi
if [ "$status_all" != 0 ]; then echo "note: some runs ended in a fatal stop (--allow-stop); their figures are partial"; fi
