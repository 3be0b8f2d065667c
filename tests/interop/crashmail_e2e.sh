#!/usr/bin/env bash
# End-to-end test with a real tosser: three nodes, each with its own CrashMail, exchange
# area-manager netmail with Tarquel at the hub.
#
#   downlink 2:250/12 (and its point 2:250/12.3, whose netmail the downlink's tosser keeps)
#   hub      2:250/1, where Tarquel answers in the *.MSG netmail area that its tosser fills
#   uplink   2:250/2, whose tosser's own AreaFix answers the requests that Tarquel forwards
#
# Each request is written by crashwrite, tossed by the downlink's tosser (which routes it to
# the hub), carried to the hub's inbound, tossed there into the netmail area, answered by
# `tarquel AUTO`, exported by the hub's tosser (SCAN), carried back, and tossed at the downlink.
# The test then reads the answers in the downlink's netmail areas, byte by byte.
#
# Usage: crashmail_e2e.sh path/to/tarquel    (exit 77 when crashmail is not installed)
# Set KEEP_INTEROP_DIR=1 to keep the scratch directory for a look afterwards.
set -u -o pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 path/to/tarquel" >&2
  exit 2
fi
for tool in crashmail crashwrite; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done
TARQUEL=$(realpath "$1") || exit 2
[ -x "$TARQUEL" ] || { echo "not an executable: $TARQUEL" >&2; exit 2; }

W=$(mktemp -d "${TMPDIR:-/tmp}/tarquel-interop.XXXXXX") || exit 2
if [ "${KEEP_INTEROP_DIR:-}" = 1 ]; then
  echo "scratch directory: $W"
else
  trap 'rm -rf "$W"' EXIT
fi
cd "$W" || exit 2
export TZ=UTC

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }
summary() { echo "$passed passed, $failed failed"; }
# A step that must work for the rest to mean anything.
die() { fail "$*"; summary; exit 1; }

# check DESCRIPTION COMMAND...: one assertion.
check() {
  local what=$1
  shift
  if "$@"; then pass; else fail "$what"; fi
}
# check_eq DESCRIPTION EXPECTED ACTUAL
check_eq() {
  if [ "$2" == "$3" ]; then pass; else fail "$1: expected [$2], got [$3]"; return 1; fi
}

# has_line LINE TEXT: TEXT holds LINE as a whole line. lacks REGEX TEXT: no line matches.
has_line() { grep -qxF -- "$1" <<< "$2"; }
lacks() { ! grep -qE -- "$1" <<< "$2"; }

# --- reading *.MSG files (190-byte header, then the body) -------------------------------------

# A NUL-terminated text field of the header: msg_text FILE OFFSET LENGTH.
msg_text() {
  dd if="$1" bs=1 skip="$2" count="$3" 2>/dev/null | tr '\000' '\n' | head -n 1
}
# A 16-bit little-endian word of the header: msg_word FILE OFFSET.
msg_word() {
  local b
  read -r -a b < <(od -An -tu1 -j "$2" -N 2 "$1")
  echo $((b[0] + 256 * b[1]))
}
# The body as lines: CR ends a line, a kludge's 0x01 shows as "^A", the closing NUL goes.
msg_body() {
  tail -c +191 "$1" | tr -d '\000' | tr '\r' '\n' | sed 's/\x01/^A/g'
}
# The text of the body without its kludge lines (what the reader sees).
msg_plain() {
  msg_body "$1" | grep -v '^\^A'
}
# The message of a directory whose body holds the line LINE: find_msg DIR LINE.
find_msg() {
  local f
  for f in "$1"/*.msg; do
    [ -f "$f" ] || continue
    if msg_body "$f" | grep -qxF -- "$2"; then
      echo "$f"
      return 0
    fi
  done
  return 1
}
# The number of messages in DIR to the name TO (count_to) or from the name FROM (count_from).
count_field() {
  local f n=0
  for f in "$1"/*.msg; do
    [ -f "$f" ] || continue
    [ "$(msg_text "$f" "$3" 36)" == "$2" ] && n=$((n + 1))
  done
  echo "$n"
}
count_to() { count_field "$1" "$2" 36; }
count_from() { count_field "$1" "$2" 0; }
# The MSGID value of the netmail in a packet written by crashwrite.
packet_msgid() {
  grep -ao $'\x01MSGID: [^\r]*' "$1" | head -n 1 | cut -c 9-
}

# --- the two nodes ------------------------------------------------------------------------------

for node in hub down up; do
  mkdir -p "$W/$node"/{in,out,tmp,pkt,netmail,bad}
done
mkdir -p "$W/down/pointmail"
# crashmail_common NAME: the general part of a tosser configuration. With MSG_HIGHWATER the
# tosser keeps its high-water mark in 1.msg of each area, the netmail area too.
crashmail_common() {
  cat <<EOF
SYSOP "$1 sysop"
LOGFILE "$W/$1/crashmail.log"
LOGLEVEL 6
DUPEFILE "$W/$1/dupes" 200
DUPEMODE BAD
DEFAULTZONE 2
INBOUND "$W/$1/in"
OUTBOUND "$W/$1/out"
TEMPDIR "$W/$1/tmp"
CREATEPKTDIR "$W/$1/tmp"
PACKETDIR "$W/$1/pkt"
STATSFILE "$W/$1/stats"
MSG_HIGHWATER
EOF
}

# The hub, 2:250/1 and 1:100/1 in a second zone, carries the downlink's packets with a packet
# password and routes all netmail for the downlink (its point and its other zone's address too)
# to it, and the netmail for its uplink to the uplink. Its netmail area takes the mail for both
# addresses.
{
  crashmail_common hub
  cat <<EOF
AKA 2:250/1.0
AKA 1:100/1.0
NODE 2:250/12.0 "" "DLPKT"
NODE 2:250/2.0 "" "UPPKT"
ROUTE "2:250/12.*" "2:250/12.0" 2:250/1.0
ROUTE "2:250/2.*" "2:250/2.0" 2:250/1.0
ROUTE "1:105/42.*" "2:250/12.0" 2:250/1.0
NETMAIL "NETMAIL" 2:250/1.0 MSG "$W/hub/netmail"
IMPORT 1:100/1.0
AREA "BAD" 2:250/1.0 MSG "$W/hub/bad"
EOF
} > "$W/hub/crashmail.prefs"

# The downlink, 2:250/12 and 1:105/42, sends everything to the hub. It keeps its point's
# netmail in an area of its own (the tosser imports into the first netmail area that takes a
# message, so that area comes second).
{
  crashmail_common down
  cat <<EOF
AKA 2:250/12.0
AKA 1:105/42.0
NODE 2:250/1.0 "" "DLPKT"
ROUTE "*:*/*.*" "2:250/1.0" 2:250/12.0
NETMAIL "NETMAIL" 2:250/12.0 MSG "$W/down/netmail"
IMPORT 1:105/42.0
NETMAIL "POINTMAIL" 2:250/12.0 MSG "$W/down/pointmail"
IMPORT 2:250/12.3
AREA "BAD" 2:250/12.0 MSG "$W/down/bad"
EOF
} > "$W/down/crashmail.prefs"

# The uplink, 2:250/2, sends everything to the hub. Its AreaFix answers to its usual names
# only; the hub is a node of its own with an AreaFix password and access to group A, which
# holds UP.ONLY, an area that the hub does not carry.
mkdir -p "$W/up/echo"
{
  crashmail_common up
  cat <<EOF
AKA 2:250/2.0
NODE 2:250/1.0 "" "UPPKT"
AREAFIXINFO "UPPASS" "A" "" ""
REMOTESYSOP "Hub Sysop"
ROUTE "*:*/*.*" "2:250/1.0" 2:250/2.0
AREAFIXNAME "AreaFix"
AREAFIXNAME "AreaMgr"
NETMAIL "NETMAIL" 2:250/2.0 MSG "$W/up/netmail"
AREA "BAD" 2:250/2.0 MSG "$W/up/bad"
AREA "UP.ONLY" 2:250/2.0 MSG "$W/up/echo/uponly"
GROUP A
EOF
} > "$W/up/crashmail.prefs"

# Tarquel's view of the hub: the tosser's netmail directory is its netmail area. The uplink's
# list names UP.ONLY; its robot is AreaFix.
mkdir -p "$W/hub/echo"
printf 'UP.ONLY      Only the uplink carries it\n' > "$W/hub/uplink.lst"
cat > "$W/hub/squish.cfg" <<EOF
Address 2:250/1 1:100/1
NetArea NETMAIL $W/hub/netmail
#LogFile $W/hub/tarquel.log
#LogLevel 6
#Sysop Hub Sysop
#User 2:250/12 SECRET #Down_Sysop
#User 2:250/12.3 PTPASS #Point_Sysop
#User 1:105/42 ZONEPW #Down_Sysop
#CreatePath $W/hub/echo
#Group FIDO *
#Zones 2
#Uplink 2:250/2 UPPASS $W/hub/uplink.lst #AreaFix
#EndGroup
#Group OTHERNET
#Zones 1
#EndGroup
EchoArea SOME.AREA $W/hub/echo/some -\$ 2:250/99 12 12.3
EchoArea OTHER.AREA $W/hub/echo/other -\$ 2:250/99
EchoArea ZONE1.AREA $W/hub/echo/zone1 -\$ -p1:100/1 1:100/99 105/42
EOF
cp "$W/hub/squish.cfg" "$W/squish.cfg.before"

# toss NODE ARGS...: one tosser run, which must succeed.
toss() {
  local node=$1
  shift
  crashmail SETTINGS "$W/$node/crashmail.prefs" "$@" >> "$W/$node/crashmail.out" 2>&1 ||
    die "crashmail $* at $node failed (see $W/$node/crashmail.out)"
}
# carry FROM TO [NAME]: the mailer's part: the unpacked netmail packets of FROM's outbound (or
# only the one for the node whose outbound name, net and node in hex, is NAME) reach TO, under
# the eight-hex-digit names that a tosser takes for packets.
carried=0
carry() {
  local f n=0
  for f in "$W/$1/out"/${3:-*}.out; do
    [ -f "$f" ] || continue
    n=$((n + 1))
    carried=$((carried + 1))
    mv "$f" "$W/$2/in/$(printf '%08x' "$carried").pkt"
  done
  [ "$n" -gt 0 ] || die "no packet in the outbound of $1 for $2"
}

# --- the requests -------------------------------------------------------------------------------

# request NAME FROMNAME FROMADDR TOADDR SUBJECT BODY: the downlink's side writes one request
# packet and sets REQUEST_ID to its MSGID. crashwrite draws the MSGID serial from the clock, so
# a request written in the same second as an earlier one is written again a moment later.
written_ids=" "
request() {
  local packet id try
  mkdir -p "$W/write"
  printf '%b' "$6" > "$W/write/$1.txt"
  for try in 1 2 3 4 5; do
    rm -rf "$W/write/$1"
    mkdir -p "$W/write/$1"
    crashwrite DIR "$W/write/$1" FROMNAME "$2" FROMADDR "$3" TONAME Tarquel TOADDR "$4" \
      SUBJECT "$5" TEXT "$W/write/$1.txt" > "$W/write/$1.out" 2>&1 || die "crashwrite for $1 failed"
    packet=$(ls "$W/write/$1"/*.pkt 2>/dev/null | head -n 1)
    [ -n "$packet" ] || die "crashwrite wrote no packet for $1"
    id=$(packet_msgid "$packet")
    [ -n "$id" ] || die "the packet for $1 has no MSGID"
    # The serial alone must differ: the answers are found by it.
    case "$written_ids" in
      *" ${id##* } "*) sleep 1 ;;
      *) written_ids="$written_ids${id##* } "; REQUEST_ID=$id; return 0 ;;
    esac
  done
  die "crashwrite gave $1 the MSGID serial of an earlier request"
}

# A node links an area, asks for one it has already and for a query; a greeting is taken for a
# tag, and nothing after the --- line is read.
request node "Down Sysop" 2:250/12 2:250/1 "SECRET" 'Hello\n+SOME.AREA\n+OTHER.AREA\n%QUERY\n---\nBye\n'
node_id=$REQUEST_ID
# The downlink's point unlinks an area, with its password in other case and the query switch
# in the subject.
request point "Point Sysop" 2:250/12.3 2:250/1 "ptpass -Q" '-some.area\n'
point_id=$REQUEST_ID
# The downlink's address in the other zone, to the hub's address there.
request zone "Down Sysop" 1:105/42 1:100/1 "ZONEPW" '+ZONE1.AREA\n'
zone_id=$REQUEST_ID
# The downlink with a wrong password: the area stays linked.
request wrong "Down Sysop" 2:250/12 2:250/1 "NOTSECRET" '-SOME.AREA\n'
wrong_id=$REQUEST_ID

for r in node point zone wrong; do
  toss down TOSSDIR "$W/write/$r" NOSECURITY
done
carry down hub
toss hub TOSS

# The hub's tosser put the requests into the netmail area.
check_eq "requests tossed into the hub's netmail" 4 "$(count_to "$W/hub/netmail" Tarquel)"

# --- Tarquel answers ---------------------------------------------------------------------------

"$TARQUEL" AUTO "-C$W/hub/squish.cfg" > "$W/tarquel.out" 2>&1
rc=$?
check_eq "exit code of tarquel AUTO (requests, netmail, configuration)" 11 "$rc" || cat "$W/tarquel.out"
# The answers as Tarquel wrote them, before the tosser sends them.
answered_dir="$W/hub-netmail-answered"
cp -a "$W/hub/netmail" "$answered_dir"

# The requests are gone (killed once answered); the answers wait to be sent.
check_eq "requests left in the hub's netmail" 0 "$(count_to "$W/hub/netmail" Tarquel)"
check_eq "answers in the hub's netmail" 4 "$(count_from "$W/hub/netmail" "Tarquel V0.36b")"
# The links changed in the configuration, and only there; the old file is the backup.
check "backup of the configuration" cmp -s "$W/squish.cfg.before" "$W/hub/squish.!cf"
check_eq "changed EchoArea lines" \
  "EchoArea SOME.AREA $W/hub/echo/some -\$ 99 12|EchoArea OTHER.AREA $W/hub/echo/other -\$ 99 12" \
  "$(diff "$W/squish.cfg.before" "$W/hub/squish.cfg" | sed -n 's/^> //p' | paste -sd '|')"
check_eq "lines that changed in the configuration" 2 \
  "$(diff "$W/squish.cfg.before" "$W/hub/squish.cfg" | grep -c '^<')"
check "no password in the log" lacks 'SECRET|PTPASS|ptpass|ZONEPW' "$(cat "$W/hub/tarquel.log")"
# (A log written on Windows ends its lines in CR LF.)
check "the password failure is logged, masked" \
  has_line "Password failure from 2:250/12 (\`*********')" "$(sed 's/\r$//; s/^.\{17\} TRQL //' "$W/hub/tarquel.log")"

toss hub SCAN
carry hub down
toss down TOSS
[ -f "$W/hub/netmail/1.msg" ] || die "the hub's tosser kept no high-water mark in 1.msg"
cp -a "$W/hub/netmail" "$W/hub-netmail-sent"

# A second run finds only the answers, now marked sent by the tosser, and the tosser's
# high-water mark: nothing to do, nothing touched.
"$TARQUEL" AUTO "-C$W/hub/squish.cfg" > "$W/tarquel2.out" 2>&1
rc=$?
check_eq "exit code of a second tarquel AUTO" 0 "$rc" || cat "$W/tarquel2.out"
check "the hub's netmail is untouched by the second run" diff -r "$W/hub-netmail-sent" "$W/hub/netmail"
check "nothing logged as an error" lacks '^!' "$(cat "$W/hub/tarquel.log")"

# --- the answers at the downlink ---------------------------------------------------------------

# check_answer LABEL DIR ID TONAME DEST ORIG: the common part of every answer: found in DIR by
# its REPLY kludge, addressed to the sender (DEST) from the address asked (ORIG), whole. Sets
# ANSWER_TEXT to the text of its body.
check_answer() {
  local label=$1 dir=$2 id=$3 to=$4 dest=$5 orig=$6 f sent body
  ANSWER_TEXT=
  f=$(find_msg "$dir" "^AREPLY: $id")
  if [ -z "$f" ]; then
    fail "$label: no answer with REPLY $id in $dir"
    return 1
  fi
  pass
  body=$(msg_body "$f")
  check_eq "$label: from" "Tarquel V0.36b" "$(msg_text "$f" 0 36)"
  check_eq "$label: to" "$to" "$(msg_text "$f" 36 36)"
  check_eq "$label: subject" "Echomail Change Requests" "$(msg_text "$f" 72 72)"
  # The header holds net and node; zones come from the INTL line, points from FMPT and TOPT.
  local dzone=${dest%%:*} dnet=${dest#*:} onet=${orig#*:} dpoint=0
  dnet=${dnet%%.*}
  case "$dest" in *.*) dpoint=${dest##*.} ;; esac
  check_eq "$label: destination net/node" "$dnet" "$(msg_word "$f" 174)/$(msg_word "$f" 166)"
  check_eq "$label: origin net/node" "$onet" "$(msg_word "$f" 172)/$(msg_word "$f" 168)"
  if [ "$dpoint" != 0 ]; then
    check "$label: TOPT $dpoint" has_line "^ATOPT $dpoint" "$body"
  else
    check "$label: no TOPT" lacks '^\^ATOPT' "$body"
  fi
  if [ "$dzone" != 2 ]; then
    check "$label: INTL" has_line "^AINTL ${dest%%.*} $orig" "$body"
  fi
  check "$label: MSGID of the address asked" grep -qE "^\\^AMSGID: $orig [0-9a-f]+\$" <<< "$body"
  check "$label: PID" has_line "^APID: Tarquel 0.36b" "$body"
  ANSWER_TEXT=$(msg_plain "$f")
  check_eq "$label: first line" "Tarquel V0.36b Echomail Control Utility" "$(head -n 1 <<< "$ANSWER_TEXT")"
  # Whole: the text is the one Tarquel wrote at the hub, line for line.
  sent=$(find_msg "$answered_dir" "^AREPLY: $id")
  if [ -n "$sent" ]; then
    check_eq "$label: text as written at the hub" "$(msg_plain "$sent")" "$ANSWER_TEXT"
  else
    fail "$label: not found in the hub's netmail"
  fi
}

pad() { printf 'Area %-30s %s' "$1" "$2"; }

if check_answer node "$W/down/netmail" "$node_id" "Down Sysop" 2:250/12 2:250/1; then
  check "node: greeting taken as a tag" has_line "$(pad HELLO UNKNOWN)" "$ANSWER_TEXT"
  check "node: area line, active" has_line "$(pad SOME.AREA 'not added (already active)')" "$ANSWER_TEXT"
  check "node: area line, added" has_line "$(pad OTHER.AREA added)" "$ANSWER_TEXT"
  check "node: nothing read after ---" lacks 'BYE' "$ANSWER_TEXT"
  check "node: query report" has_line "Areas Available to 2:250/12" "$ANSWER_TEXT"
  check "node: SOME.AREA active" has_line "*  SOME.AREA" "$ANSWER_TEXT"
  check "node: OTHER.AREA active" has_line "*  OTHER.AREA" "$ANSWER_TEXT"
  check "node: no area of the other zone" lacks 'ZONE1' "$ANSWER_TEXT"
  check "node: totals" has_line "Total: 2  Active: 2" "$ANSWER_TEXT"
fi

if check_answer point "$W/down/pointmail" "$point_id" "Point Sysop" 2:250/12.3 2:250/1; then
  check "point: area line" has_line "$(pad SOME.AREA deleted)" "$ANSWER_TEXT"
  check "point: query report" has_line "Areas Available to 2:250/12.3" "$ANSWER_TEXT"
  check "point: SOME.AREA no longer active" has_line "   SOME.AREA" "$ANSWER_TEXT"
  check "point: totals" has_line "Total: 2  Active: 0" "$ANSWER_TEXT"
fi

if check_answer zone "$W/down/netmail" "$zone_id" "Down Sysop" 1:105/42 1:100/1; then
  check "zone: area line" has_line "$(pad ZONE1.AREA 'not added (already active)')" "$ANSWER_TEXT"
  check "zone: active areas" has_line "                Areas active for 1:105/42" "$ANSWER_TEXT"
  check "zone: ZONE1.AREA" has_line "   ZONE1.AREA" "$ANSWER_TEXT"
  check "zone: total" has_line "Total: 1" "$ANSWER_TEXT"
fi

if check_answer wrong "$W/down/netmail" "$wrong_id" "Down Sysop" 2:250/12 2:250/1; then
  check "wrong password: refusal" \
    has_line "It failed because the password you used is invalid." "$ANSWER_TEXT"
  check "wrong password: no area line" lacks '^Area ' "$ANSWER_TEXT"
fi

# Nothing went astray on the way.
check_eq "messages in the downlink's bad area" 0 "$(ls "$W/down/bad" | wc -l)"
check_eq "messages in the hub's bad area" 0 "$(ls "$W/hub/bad" | wc -l)"
check_eq "answers in the downlink's netmail" 3 "$(count_from "$W/down/netmail" "Tarquel V0.36b")"
check_eq "answers in the point's netmail" 1 "$(count_from "$W/down/pointmail" "Tarquel V0.36b")"

# --- an area that only the uplink carries ------------------------------------------------------

# The downlink asks for UP.ONLY, which the hub does not carry and its uplink's list names.
# Tarquel asks the uplink's AreaFix for it under that name; the uplink's tosser links the hub
# and answers the hub's sysop. That answer is not a request: Tarquel's next run leaves it.
request forward "Down Sysop" 2:250/12 2:250/1 "SECRET" '+UP.ONLY\n'
forward_id=$REQUEST_ID
toss down TOSSDIR "$W/write/forward" NOSECURITY
carry down hub
toss hub TOSS
cp "$W/hub/squish.cfg" "$W/squish.cfg.forward"

"$TARQUEL" AUTO "-C$W/hub/squish.cfg" > "$W/tarquel3.out" 2>&1
rc=$?
check_eq "exit code of tarquel AUTO (requests, netmail, uplink, configuration)" 15 "$rc" ||
  cat "$W/tarquel3.out"
check_eq "uplink requests to the name Tarquel" 0 "$(count_to "$W/hub/netmail" Tarquel)"
uplink_request=$(find_msg "$W/hub/netmail" "UP.ONLY")
if [ -n "$uplink_request" ]; then
  pass
  check_eq "uplink request: to" "AreaFix" "$(msg_text "$uplink_request" 36 36)"
  check_eq "uplink request: from" "Hub Sysop" "$(msg_text "$uplink_request" 0 36)"
  check_eq "uplink request: subject" "UPPASS" "$(msg_text "$uplink_request" 72 72)"
  check_eq "uplink request: destination net/node" 250/2 \
    "$(msg_word "$uplink_request" 174)/$(msg_word "$uplink_request" 166)"
  check_eq "uplink request: text" "UP.ONLY" "$(msg_plain "$uplink_request")"
else
  fail "no uplink request for UP.ONLY in the hub's netmail"
fi
check_eq "the new area, fed by the uplink, linked to the downlink" \
  "EchoArea UP.ONLY $W/hub/echo/UPONLY  2 12" \
  "$(diff "$W/squish.cfg.forward" "$W/hub/squish.cfg" | sed -n 's/^> EchoArea/EchoArea/p' | paste -sd '|')"
check_eq "lines that changed in the configuration for the new area" 0 \
  "$(diff "$W/squish.cfg.forward" "$W/hub/squish.cfg" | grep -c '^<')"
answered_dir="$W/hub-netmail-forwarded"
cp -a "$W/hub/netmail" "$answered_dir"

toss hub SCAN
carry hub up 00fa0002
carry hub down 00fa000c
toss down TOSS
toss up TOSS
if check_answer forward "$W/down/netmail" "$forward_id" "Down Sysop" 2:250/12 2:250/1; then
  check "forward: area line" has_line "$(pad UP.ONLY 'requested from uplink')" "$ANSWER_TEXT"
fi

# The uplink's AreaFix took the request (it rewrites its own configuration) and answered the
# hub's sysop.
check "the uplink's tosser links the hub on UP.ONLY" \
  grep -qE '^EXPORT( .*)? 2:250/1(\.0)?( |$)' <(sed -n '/^AREA "UP.ONLY"/,/^AREA /p' "$W/up/crashmail.prefs")
check_eq "messages in the uplink's bad area" 0 "$(ls "$W/up/bad" | wc -l)"
carry up hub
toss hub TOSS
check_eq "the uplink's answer in the hub's netmail" 1 "$(count_to "$W/hub/netmail" "Hub Sysop")"
uplink_answer=$(for f in "$W/hub/netmail"/*.msg; do
  [ "$(msg_text "$f" 36 36)" == "Hub Sysop" ] && echo "$f"
done)
check "the uplink's answer names UP.ONLY" grep -q 'UP\.ONLY' <(msg_plain "${uplink_answer:-/dev/null}")
cp -a "$W/hub/netmail" "$W/hub-netmail-uplink-answer"
cp "$W/hub/squish.cfg" "$W/squish.cfg.answered"

# The answer is addressed to the hub's sysop, not to a name of Tarquel: no request, no reply, no
# new request to the uplink, and the answer stays where it is.
"$TARQUEL" AUTO "-C$W/hub/squish.cfg" > "$W/tarquel4.out" 2>&1
rc=$?
check_eq "exit code of tarquel AUTO after the uplink's answer" 0 "$rc" || cat "$W/tarquel4.out"
check "the hub's netmail is untouched by the uplink's answer" \
  diff -r "$W/hub-netmail-uplink-answer" "$W/hub/netmail"
check "the configuration is untouched by the uplink's answer" cmp -s "$W/squish.cfg.answered" "$W/hub/squish.cfg"
toss hub SCAN
check_eq "packets for the uplink after the answer" 0 "$(ls "$W/hub/out" | grep -c '^00fa0002\.')"
check "nothing logged as an error after the uplink's answer" lacks '^!' "$(cat "$W/hub/tarquel.log")"

# --- the first message into an empty netmail area ------------------------------------------------

# The tosser keeps message 1 of its netmail directory for its high-water mark and never exports
# it: Tarquel's first message into an empty netmail directory must take another number, or it
# is never sent. A node of its own, with nothing in its netmail area yet, sends a status report.
mkdir -p "$W/lone"/{in,out,tmp,pkt,netmail,bad,echo}
{
  crashmail_common lone
  cat <<EOF
AKA 2:250/1.0
NODE 2:250/12.0 "" ""
ROUTE "2:250/12.*" "2:250/12.0" 2:250/1.0
NETMAIL "NETMAIL" 2:250/1.0 MSG "$W/lone/netmail"
AREA "BAD" 2:250/1.0 MSG "$W/lone/bad"
EOF
} > "$W/lone/crashmail.prefs"
cat > "$W/lone/squish.cfg" <<EOF
Address 2:250/1
NetArea NETMAIL $W/lone/netmail
#LogFile $W/lone/tarquel.log
#User 2:250/12 SECRET #Down_Sysop
#Group FIDO *
#Zones 2
#EndGroup
EchoArea SOME.AREA $W/lone/echo/some -\$ 2:250/12
EOF
"$TARQUEL" NOTIFY 2:250/12 "-C$W/lone/squish.cfg" > "$W/tarquel-lone.out" 2>&1
rc=$?
check_eq "exit code of tarquel NOTIFY (netmail written)" 2 "$rc" || cat "$W/tarquel-lone.out"
check_eq "the status report in the empty netmail area" 1 "$(count_from "$W/lone/netmail" "Tarquel V0.36b")"
check "the status report is not message 1" test ! -e "$W/lone/netmail/1.msg"
toss lone SCAN
check "the tosser exported the status report" grep -qas "Echomail Status" "$W"/lone/out/*.out

summary
[ "$failed" -eq 0 ]
