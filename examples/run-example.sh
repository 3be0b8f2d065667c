#!/usr/bin/env bash
# Runs Tarquel on the bundled example node and shows what happened.
#
#   ./examples/run-example.sh          build Tarquel if needed, run it, show the results
#   ./examples/run-example.sh --keep   the same, and keep the scratch directory to look at
#
# The node (examples/node) is copied to a scratch directory first; two netmail requests are
# written into its netmail directory the way a tosser stores them (*.MSG files: a 190-byte
# header, kludge lines, the text with CR line ends and a NUL after it). Then "tarquel AUTO"
# answers them there. Nothing in the repository changes.
#
# Environment: BUILD (build directory, default build), TARQUEL (a tarquel program to use
# instead of building one), TARQUEL_EMULATOR (what starts that program, e.g. wine for the
# Windows build: TARQUEL=build-windows/tarquel.exe TARQUEL_EMULATOR=wine).
set -euo pipefail

keep=0
if [[ "${1:-}" == "--keep" ]]; then keep=1; fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD:-build}"
[[ "$build" = /* ]] || build="$root/$build"

# --- Build Tarquel if needed ------------------------------------------------------------
tarquel="${TARQUEL:-}"
if [[ -z "$tarquel" ]]; then
  if [[ ! -f "$build/build.ninja" ]]; then
    echo "== Configuring the build in $build"
    cmake -S "$root" -B "$build" -G Ninja >/dev/null
  fi
  echo "== Building Tarquel"
  cmake --build "$build" --target tarquel >/dev/null
  tarquel="$build/tarquel"
fi
[[ -f "$tarquel" ]] || { echo "No program at $tarquel" >&2; exit 1; }
[[ "$tarquel" = /* ]] || tarquel="$PWD/$tarquel"
emulator=()
if [[ -n "${TARQUEL_EMULATOR:-}" ]]; then read -r -a emulator <<<"$TARQUEL_EMULATOR"; fi

# --- The scratch copy of the node -------------------------------------------------------
node="$(mktemp -d "${TMPDIR:-/tmp}/tarquel-example.XXXXXX")"
if [[ $keep -eq 0 ]]; then trap 'rm -rf "$node"' EXIT; fi
cp -R "$root/examples/node/." "$node/"
mkdir -p "$node/netmail" "$node/echo"

# --- Netmail requests, written the way a tosser writes them -----------------------------

# A little-endian 16-bit word.
word() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8)))"; }
# A text in a NUL-padded field of $2 bytes (at most $2 - 1 characters).
field() { local text="${1:0:$(($2 - 1))}"; printf '%s' "$text"; head -c $(($2 - ${#text})) /dev/zero; }

# request FILE FROM-NAME FROM-NODE SUBJECT TEXT: a message from 2:280/FROM-NODE to
# Tarquel at 2:280/50. TEXT uses \n for line ends; they are stored as CR.
request() {
  local file="$1" from="$2" from_node="$3" subject="$4" text="$5"
  {
    field "$from" 36
    field "Tarquel" 36
    field "$subject" 72
    field "05 Mar 93  14:07:09" 20
    word 0            # times read
    word 50           # destination node
    word "$from_node" # origin node
    word 0            # cost
    word 280          # origin net
    word 280          # destination net
    word 0x1a65; word 0x70e4; word 0x1a65; word 0x70e4  # dates written and arrived
    word 0            # reply to
    word 0x0001       # attributes: private
    word 0            # next reply
    printf '\001INTL 2:280/50 2:280/%s\r' "$from_node"
    printf '\001MSGID: 2:280/%s 5e1f00%s\r' "$from_node" "$from_node"
    printf '\001PID: ExampleTosser 1.0\r'
    printf '%b' "$text" | tr '\n' '\r'
    printf '\000'
  } > "$file"
}

request "$node/netmail/1.msg" "Paul Point" 7 "Secret" \
  "Hello robot,\n\n+FIDO.TEST\n-FIDO.CHAT\n^FIDO.ANNOUNCE\nNEW.ECHO\n\n--- ExampleEditor 2.1\nThank you, Paul\n"
request "$node/netmail/2.msg" "Mallory" 9 "letmein -L" "+FIDO.TEST\n"

# --- Run it -----------------------------------------------------------------------------
cp "$node/squish.cfg" "$node/squish.cfg.before"
echo
echo "== The requests in netmail/"
echo "   1.msg  from Paul Point (2:280/7) with his password: a greeting, then"
echo "          +FIDO.TEST -FIDO.CHAT ^FIDO.ANNOUNCE NEW.ECHO, a tear line and a signature"
echo "   2.msg  from Mallory (2:280/9), who is no user here: +FIDO.TEST"
echo
echo "== tarquel AUTO (screen output)"
status=0
(cd "$node" && env -u SQUISH "${emulator[@]}" "$tarquel" AUTO -Csquish.cfg) || status=$?
echo
meaning=()
((status & 0x01)) && meaning+=("requests answered")
((status & 0x02)) && meaning+=("netmail written")
((status & 0x04)) && meaning+=("area requested from an uplink")
((status & 0x08)) && meaning+=("configuration rewritten")
((status & 0x80)) && meaning+=("FATAL STOP")
printf '== Exit code %d (0x%02X): %s\n' "$status" "$status" "$(IFS=,; echo "${meaning[*]:-nothing done}" | sed 's/,/, /g')"

# --- The messages Tarquel wrote ---------------------------------------------------------
show_message() {
  local file="$1" nums
  nums=($(od -An -tu2 -j166 -N10 "$file"))  # destination node, origin node, cost, origin net, destination net
  echo
  echo "== netmail/$(basename "$file")"
  echo "   From:    $(head -c 36 "$file" | tr -d '\000') (2:${nums[3]}/${nums[1]})"
  echo "   To:      $(tail -c +37 "$file" | head -c 36 | tr -d '\000') (2:${nums[4]}/${nums[0]})"
  echo "   Subject: $(tail -c +73 "$file" | head -c 72 | tr -d '\000')"
  echo "   ----"
  tail -c +191 "$file" | tr -d '\000' | tr '\r' '\n' | cat -v | sed 's/^/   /'
}
for file in $(ls "$node/netmail" | sort -n); do show_message "$node/netmail/$file"; done

# --- The configuration ------------------------------------------------------------------
echo
echo "== EchoArea lines of squish.cfg, before and after"
diff -u --label before --label after \
  <(grep -i '^[[:space:]]*EchoArea' "$node/squish.cfg.before") \
  <(grep -i '^[[:space:]]*EchoArea' "$node/squish.cfg" | tr -d '\r') || true
if [[ -f "$node/rescan.bat" ]]; then
  echo
  echo "== rescan.bat (for the echomail processor)"
  sed 's/^/   /' "$node/rescan.bat"
fi
echo
if [[ $keep -eq 1 ]]; then
  echo "The node is kept in $node"
else
  echo "(The scratch copy of the node is removed; run with --keep to look around in it.)"
fi
