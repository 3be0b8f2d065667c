#!/usr/bin/env bash
# The hub-scale benchmark: AUTO runs and an ADD of one link, each against its I/O floor.
#
# For each fixture and size, generates hub-sized nodes (tq_bench_gen: areas in two zones with
# about 50 links each, 300 users, and 1,000 or 100 requests) with three configuration backups
# in place, then for each case several times, interleaved: copies the node fresh and times
# Tarquel on it, then copies it fresh again and times the I/O floor (tq_io_floor). The
# floor does the run's file operations and nothing else: it reads every input once, creates
# the files the run created with the same names and sizes (the answers, one file per
# message in the netmail area, new message bases, the log), makes the same configuration
# commit (the new file written beside the old one and synced, the newest backup a hard link,
# the two older renamed, the new file renamed over the old), commits the file system once
# before it removes the answered requests and once at the end, as the run does. Its plan
# comes from what the first Tarquel run of the case left behind.
#
# Fixtures (--fixtures):
#   light      a hub where requests mostly link and unlink existing areas: 1 command in 100
#              asks for an area only an uplink offers (which creates it and its base)
#   current    10 commands in 100 do, so the run creates hundreds of bases
# Cases (--cases):
#   auto1000   AUTO with 1,000 requests      target: within 2x the floor
#   auto100    AUTO with 100 requests        target: within 3x the floor (6x at 1,000,000 areas)
#   add        ADD of one link               target: within 3x the floor (4x at 1,000,000 areas)
# At 1,000,000 areas and more only add and auto100 run, on the light fixture. Nodes of
# 1,000,000 areas and more are generated once into the cache directory and used again by
# later runs (the generator's bytes and options name them); a size whose node and copies do
# not fit on the disk is skipped with a note.
# Prints, per case and size, the medians of wall time for Tarquel and the floor, their ratio
# beside the target, the medians of CPU time (user + system) of both, and the peak memory per
# configured link (target under 200 bytes);
# then the growth of Tarquel's time from the first size to the last for auto1000 and add
# (linear growth is the ratio of the sizes; the target is 1.1 times that, 11x from 10,000
# to 100,000 areas). The table goes to bench.txt and a log-log picture of time against
# areas (gnuplot, when installed) to bench.png, in the output directory.
# Missed targets are reported, not failed: this is a benchmark. The script fails when a
# tool is missing, when Tarquel ends in a fatal stop, or when a run leaves requests
# unanswered.
#
# Usage: bench/run.sh [options]
#   --smoke          one small size, one run, auto1000 and add (what CI runs)
#   --sizes "A B"    area counts to measure (default: "10000 50000 100000 1000000")
#   --fixtures "F G" fixtures to measure (default: "light current")
#   --cases "C D"    cases to measure (default: "auto1000 auto100 add")
#   --runs N         runs per case and size (default 5); the table takes the median
#   --users N --requests N --few N --links N --seed N
#                    the node (defaults 300 users, 1000 and 100 requests, 50 links, seed 1)
#   --build DIR      the build folder holding tarquel and the bench tools
#                    (default: $BUILD, else build)
#   --work DIR       where the nodes and copies go (default: a new temporary directory;
#                    the nodes and copies are removed at the end, the results stay)
#   --out DIR        where bench.txt, bench.dat and bench.png go (default: the work directory)
#   --cache DIR      where the large nodes are kept between runs
#                    (default: $XDG_CACHE_HOME/tarquel-bench, else ~/.cache/tarquel-bench)
#   --cpu N          run Tarquel and the floor on CPU N alone (taskset)
#   --keep           keep the nodes and copies too
#   --allow-stop     measure also runs that end in a fatal stop (a part still unfinished)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
sizes="10000 50000 100000 1000000"
fixtures="light current"
cases="auto1000 auto100 add"
runs=5
users=300
requests=1000
few=100
links=50
seed=1
build="${BUILD:-build}"
work=""
out=""
keep=0
allow_stop=0
cache="${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/tarquel-bench"
cpu=""
# Sizes from which on a node is cached and only add and auto100 run.
large=1000000

die() { echo "bench/run.sh: $*" >&2; exit 1; }

while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) sizes="400"; fixtures="light"; cases="auto1000 add"; runs=1; users=40; requests=60; few=10; links=20 ;;
    --sizes) sizes="$2"; shift ;;
    --cases) cases="$2"; shift ;;
    --fixtures) fixtures="$2"; shift ;;
    --cache) cache="$2"; shift ;;
    --cpu) cpu="$2"; shift ;;
    --runs) runs="$2"; shift ;;
    --users) users="$2"; shift ;;
    --requests) requests="$2"; shift ;;
    --few) few="$2"; shift ;;
    --links) links="$2"; shift ;;
    --seed) seed="$2"; shift ;;
    --build) build="$2"; shift ;;
    --work) work="$2"; shift ;;
    --out) out="$2"; shift ;;
    --keep) keep=1 ;;
    --allow-stop) allow_stop=1 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown option $1 (see --help)" ;;
  esac
  shift
done
case "$runs" in ''|*[!0-9]*|0) die "--runs needs a positive number" ;; esac
for c in $cases; do
  case "$c" in auto1000|auto100|add) ;; *) die "unknown case $c (auto1000, auto100, add)" ;; esac
done
for f in $fixtures; do
  case "$f" in light|current) ;; *) die "unknown fixture $f (light, current)" ;; esac
done
for a in $sizes; do
  case "$a" in ''|*[!0-9]*) die "bad size $a" ;; esac
done
pin=()
if [ -n "$cpu" ]; then
  command -v taskset >/dev/null 2>&1 || die "--cpu needs taskset (Debian: util-linux)"
  pin=("$(command -v taskset)" -c "$cpu")
fi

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
[ -n "$out" ] || out="$work"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
# The nodes and copies go at the end; the table, its data and the picture stay.
cleanup() {
  if [ "$keep" = 0 ]; then rm -rf "$work"/node-* "$work/run" "$work"/plan-*; fi
}
trap cleanup EXIT

# The value of key=VALUE in a line of tq_bench_measure.
field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"; }
# The median of numbers given one per line on stdin.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
verdict() { if [ "$(calc %d "($1) ? 1 : 0")" = 1 ]; then echo met; else echo MISSED; fi; }

case_name() {
  case "$1" in
    auto1000) echo "AUTO, $requests requests" ;;
    auto100) echo "AUTO, $few requests" ;;
    add) echo "ADD of one link" ;;
  esac
}
# The target ratio of a case at a size.
case_target() {
  case "$1" in
    auto1000) echo 2 ;;
    auto100) if [ "$2" -ge "$large" ]; then echo 6; else echo 3; fi ;;
    add) if [ "$2" -ge "$large" ]; then echo 4; else echo 3; fi ;;
  esac
}
# Whether a case runs on a fixture at a size: the large sizes only ADD and AUTO with the few
# requests, on the light fixture.
case_runs() {
  [ "$3" -lt "$large" ] && return 0
  [ "$2" = light ] && [ "$1" != auto1000 ]
}
forwarded_of() { case "$1" in light) echo 1 ;; current) echo 10 ;; esac; }

# The request count of a case's node. ADD reads no netmail; it uses the node of the larger
# AUTO case (its requests are left alone), or of the smaller when only that one is measured
# (as at the large sizes).
count_of() {
  case "$1" in
    auto100) echo "$few" ;;
    add)
      if [ "$3" -ge "$large" ] || [[ " $cases " != *" auto1000 "* && " $cases " == *" auto100 "* ]]; then
        echo "$few"
      else
        echo "$requests"
      fi ;;
    *) echo "$requests" ;;
  esac
}
# The disk room a node of this size takes, in KiB, with a good margin: the configuration
# (about 7 bytes a link and 60 an area) and its three backups, the uplinks' lists, the
# requests.
node_kib() { calc %.0f "($1 * ($links * 7 + 60) * 4 + $1 * 0.1 * 60 * 4 + 4000000) * 1.25 / 1024"; }
free_kib() { df -Pk "$1" | awk 'NR == 2 { print $4 }'; }

make_node() {
  local dir=$1 areas=$2 count=$3 forwarded=$4
  [ -f "$dir/.complete" ] && return 0
  rm -rf "$dir"
  "$gen" --out "$dir" --areas "$areas" --users "$users" --requests "$count" --links "$links" --seed "$seed" \
    --forwarded "$forwarded" >/dev/null
  # A hub that has run before has its three configuration backups.
  cp "$dir/squish.cfg" "$dir/squish.!cf"
  cp "$dir/squish.cfg" "$dir/squish.!!c"
  cp "$dir/squish.cfg" "$dir/squish.!!!"
  : >"$dir/.complete"
}

# Where the node of a fixture, size and request count is: a large one in the cache, under a
# name that holds the generator's checksum and every option it was made with.
node_dir() {
  local fixture=$1 areas=$2 count=$3
  if [ "$areas" -ge "$large" ]; then
    echo "$cache/node-$fixture-$areas-$count-u$users-l$links-s$seed-$gen_sum"
  else
    echo "$work/node-$fixture-$areas-$count"
  fi
}

# The floor's plan from the node and what a run left in the reference copy: read the inputs,
# create what is new or changed with its size (message bases too: the run commits them with
# everything else, not one by one; the MSGID serial file committed at once, as the run
# commits it before it gives out its serials), the configuration commit, then the removal of what is
# gone. The file system is committed before the first removal and at the end, where the run
# commits it: when it wrote something other than its log, its run lock and the configuration
# (which has a commit of its own).
make_plan() {
  local node=$1 ref=$2 c=$3 plan=$4
  local config_files='^(squish\.cfg|squish\.!cf|squish\.!!c|squish\.!!!)$'
  local unrecorded='^(tarquel\.log|squish\.cfg\.lock)$'
  (cd "$node" && find . -type f -printf '%P %s\n' | sort) >"$plan.before"
  (cd "$ref" && find . -type f ! -name screen.txt -printf '%P %s\n' | sort) >"$plan.after"
  join -v1 <(cut -d' ' -f1 "$plan.before") <(cut -d' ' -f1 "$plan.after") >"$plan.gone"
  {
    if [ "$c" = add ]; then echo "read squish.cfg"; else sed 's/^/read /' "$node/inputs.lst"; fi
    recorded=0
    while read -r path size; do
      [[ "$path" =~ $config_files ]] && continue
      if ! grep -qxF "$path $size" "$plan.before" || ! cmp -s "$node/$path" "$ref/$path"; then
        # The MSGID serial file is committed before its serials are given out.
        if [ "$path" = tarquel.msgid ]; then echo "sync $path $size"; else echo "create $path $size"; fi
        [[ "$path" =~ $unrecorded ]] || recorded=1
      fi
    done <"$plan.after"
    if ! cmp -s "$node/squish.cfg" "$ref/squish.cfg"; then
      echo "config squish.cfg $(stat -c %s "$ref/squish.cfg") squish.!cf squish.!!c squish.!!!"
    fi
    if [ -s "$plan.gone" ]; then
      echo "commit"
      sed 's/^/remove /' "$plan.gone"
      recorded=1
    fi
    if [ "$recorded" = 1 ]; then echo "commit"; fi
  } >"$plan"
  rm -f "$plan.before" "$plan.after" "$plan.gone"
}

gen_sum="$(cksum <"$gen" | cut -d' ' -f1)"
echo "Tarquel hub benchmark: $(nproc) CPUs${cpu:+, pinned to CPU $cpu}, work directory $work"
echo "node: $users users, about $links links per area, seed $seed; $runs run(s) per case and size"
echo

table=()
: >"$out/bench.dat.tmp"
status_all=0
declare -A wall_of

skipped=()
for fixture in $fixtures; do
for c in $cases; do
  for areas in $sizes; do
    case_runs "$c" "$fixture" "$areas" || continue
    count="$(count_of "$c" "$fixture" "$areas")"
    node="$(node_dir "$fixture" "$areas" "$count")"
    # Room for the node (unless it is made already) and for the copy a run works on.
    need="$(node_kib "$areas")"
    mkdir -p "$(dirname "$node")"
    [ -f "$node/.complete" ] || need=$((need * 2))
    if [ "$(free_kib "$(dirname "$node")")" -lt "$need" ] || [ "$(free_kib "$work")" -lt "$need" ]; then
      skipped+=("$fixture fixture, $(case_name "$c"), $areas areas: the disk has less than $((need / 1024)) MiB free")
      echo "skipped: ${skipped[-1]}"
      continue
    fi
    make_node "$node" "$areas" "$count" "$(forwarded_of "$fixture")"
    link_count="$(cat "$node/links.txt")"
    if [ "$c" = add ]; then
      read -r add_tag add_node <"$node/add.txt"
      command=("$tarquel" ADD "$add_tag" "$add_node" -Csquish.cfg)
    else
      command=("$tarquel" AUTO -Csquish.cfg)
    fi
    printf '%s fixture, %s, %s areas (%s links):\n' "$fixture" "$(case_name "$c")" "$areas" "$link_count"
    printf '  %-4s %9s %9s %9s %10s | %9s %9s\n' run "wall s" "cpu s" "peak MB" "written MB" "floor s" "cpu s"
    plan="$work/plan-$fixture-$c-$areas"
    t_wall=(); t_cpu=(); t_rss=(); f_wall=(); f_cpu=()
    for run in $(seq 1 "$runs"); do
      copy="$work/run"
      rm -rf "$copy"
      cp -a "$node" "$copy"
      line="$("$measure" --dir "$copy" --stdout "$copy/screen.txt" -- "${pin[@]}" "${command[@]}")"
      code="$(field status "$line")"
      # AUTO reports answered requests, ADD a rewritten configuration.
      if [ "$c" = add ]; then done_bit=$((code & 0x08)); else done_bit=$((code & 0x01)); fi
      if [ $((code & 0x80)) -ne 0 ] || [ "$done_bit" -eq 0 ]; then
        echo "  tarquel ended with exit code $code; the end of its log:" >&2
        tail -n 5 "$copy/tarquel.log" 2>/dev/null | sed 's/^/    /' >&2 || true
        if [ "$allow_stop" = 0 ] || [ $((code & 0x80)) -eq 0 ]; then die "tarquel run failed"; fi
        status_all=1
      fi
      if [ "$c" != add ] && [ $((code & 0x80)) -eq 0 ]; then
        left=0
        for n in $(seq 1 "$count"); do
          [ -e "$copy/netmail/$n.msg" ] && left=$((left + 1))
        done
        [ "$left" -eq 0 ] || die "$left request(s) left in the netmail area"
      fi
      t_wall+=("$(field wall "$line")"); t_cpu+=("$(field cpu "$line")"); t_rss+=("$(field maxrss_kb "$line")")
      # The first run is the reference copy that the floor's plan is made from.
      if [ "$run" = 1 ]; then make_plan "$node" "$copy" "$c" "$plan"; fi

      rm -rf "$copy"
      cp -a "$node" "$copy"
      fline="$("$measure" --dir "$copy" -- "${pin[@]}" "$floor" "$plan")"
      [ "$(field status "$fline")" = 0 ] || die "tq_io_floor failed"
      f_wall+=("$(field wall "$fline")"); f_cpu+=("$(field cpu "$fline")")
      printf '  %-4s %9.3f %9.3f %9.1f %10.1f | %9.3f %9.3f\n' "$run" \
        "${t_wall[-1]}" "$(field cpu "$line")" "$(calc %.3f "${t_rss[-1]} / 1024")" \
        "$(calc %.3f "$(field wchar "$line") / 1048576")" "${f_wall[-1]}" "$(field cpu "$fline")"
    done
    rm -rf "$work/run"

    mw="$(printf '%s\n' "${t_wall[@]}" | median)"
    mr="$(printf '%s\n' "${t_rss[@]}" | median)"
    fw="$(printf '%s\n' "${f_wall[@]}" | median)"
    mc="$(printf '%s\n' "${t_cpu[@]}" | median)"
    fc="$(printf '%s\n' "${f_cpu[@]}" | median)"
    per_link="$(calc %.0f "$mr * 1024 / $link_count")"
    ratio="$(calc %.1f "$mw / ($fw > 0 ? $fw : 0.0001)")"
    target="$(case_target "$c" "$areas")"
    wall_of[$fixture-$c-$areas]="$mw"
    table+=("$(printf '%-8s %-22s %7s %9.3f %9.3f %7sx %6sx %-6s %9.3f %9.3f %9.1f %7s %-6s' "$fixture" \
      "$(case_name "$c")" "$areas" "$mw" "$fw" "$ratio" "$target" "$(verdict "$mw <= $target * $fw")" \
      "$mc" "$fc" "$(calc %.3f "$mr / 1024")" "$per_link" "$(verdict "$per_link < 200")")")
    printf '%s %s %s %s %s\n' "$fixture" "$c" "$areas" "$mw" "$fw" >>"$out/bench.dat.tmp"
    echo
  done
done
done

{
  echo "Tarquel hub benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs; $users users," \
    "about $links links per area; median of $runs run(s)"
  printf '%-8s %-22s %7s %9s %9s %8s %7s %-6s %9s %9s %9s %7s %-6s\n' fixture case areas "tarquel s" "floor s" ratio \
    target "" "cpu s" "floor cpu" "peak MB" "B/link" "<200"
  for t in "${table[@]}"; do echo "$t"; done
  # The growth from the smallest size to the largest that a case ran at, on each fixture.
  for fixture in $fixtures; do
    for c in auto1000 add; do
      first=""; last=""
      for areas in $sizes; do
        [ -n "${wall_of[$fixture-$c-$areas]:-}" ] || continue
        [ -n "$first" ] || first=$areas
        last=$areas
      done
      [ -n "$first" ] && [ "$first" != "$last" ] || continue
      a="${wall_of[$fixture-$c-$first]}"; b="${wall_of[$fixture-$c-$last]}"
      linear="$(calc %.1f "$last / $first")"
      limit="$(calc %.1f "1.1 * $last / $first")"
      growth="$(calc %.1f "$b / ($a > 0 ? $a : 0.0001)")"
      printf 'growth of %s (%s) from %s to %s areas: %sx (linear %sx, target at most %sx): %s\n' \
        "$(case_name "$c")" "$fixture" "$first" "$last" "$growth" "$linear" "$limit" "$(verdict "$growth <= $limit")"
    done
  done
  for note in "${skipped[@]}"; do echo "skipped: $note"; done
  if [ "$status_all" != 0 ]; then echo "note: some runs ended in a fatal stop (--allow-stop); their figures are partial"; fi
} | tee "$out/bench.txt"
echo "table: $out/bench.txt"

# The data of the picture: one block per fixture and case (areas, Tarquel s, floor s).
series=()
for fixture in $fixtures; do
  for c in $cases; do
    grep -q "^$fixture $c " "$out/bench.dat.tmp" && series+=("$fixture $c")
  done
done
{
  for one in "${series[@]}"; do
    echo "# ${one% *}: $(case_name "${one#* }")"
    awk -v f="${one% *}" -v c="${one#* }" '$1 == f && $2 == c { print $3, $4, $5 }' "$out/bench.dat.tmp"
    printf '\n\n'
  done
} >"$out/bench.dat"
rm -f "$out/bench.dat.tmp"

if ! command -v gnuplot >/dev/null 2>&1; then
  echo "note: gnuplot is not installed (Debian: gnuplot-nox); no picture drawn"
else
  plots=()
  i=0
  colors=("#1f77b4" "#d62728" "#2ca02c" "#9467bd" "#ff7f0e" "#8c564b")
  for one in "${series[@]}"; do
    color="${colors[$((i % 6))]}"
    label="${one% *}, $(case_name "${one#* }")"
    plots+=("'$out/bench.dat' index $i using 1:2 with linespoints lw 2 pt 7 lc rgb '$color' title 'Tarquel: $label'")
    plots+=("'$out/bench.dat' index $i using 1:3 with linespoints lw 2 pt 6 dt 2 lc rgb '$color' title 'floor: $label'")
    i=$((i + 1))
  done
  joined="$(IFS=,; echo "${plots[*]}")"
  # One size gives an empty range of areas: show it with a decade around it.
  xrange=""
  if [ "${sizes%% *}" = "${sizes##* }" ]; then xrange="set xrange [${sizes%% *} / 3.0:${sizes%% *} * 3.0]"; fi
  gnuplot <<PLOT
set terminal pngcairo size 1000,700 enhanced font ',11'
set output '$out/bench.png'
set title 'Tarquel hub benchmark: wall time against areas (median of $runs run(s); the floor dashed)'
set xlabel 'areas (about $links links each)'
set ylabel 'wall time, seconds'
set logscale xy
set format x '%g'
set format y '%g'
set grid xtics ytics mxtics mytics
set key left top
set offsets graph 0.05, graph 0.05, graph 0.05, graph 0.05
$xrange
plot $joined
PLOT
  echo "picture: $out/bench.png"
fi
