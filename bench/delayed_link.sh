#!/usr/bin/env bash
# Messages per second over a link with a 20 ms round trip: Postfix's smtp-sink behind a
# proxy that delays every chunk 10 ms each way (delay_proxy.py). Side by side in one run,
# the runs alternating: pelicast-cli send with 5 connections, nodemailer's pooled transport
# with 5 connections, and pelicast-cli send with 1 connection. Pelicast runs twice each:
# with its default of 10 messages a connection (ServerMessagesPerConnection), and with 100,
# the default of nodemailer's pool (maxMessages). Medians are reported.
#
# One round trip a message sets the ceiling: a connection costs half a round trip for the
# greeting, one for EHLO and one for its first group, then one for each message, so ten
# messages a connection take 12.5 round trips (40 msg/s a connection at exactly 20 ms) and
# a hundred take 102.5 (48.8 msg/s).
#
#   bench/delayed_link.sh [RECIPIENTS=400] [RUNS=3] [BUILD_DIR=build/bench]
#
# Needs postfix (smtp-sink), node with nodemailer installed into bench/nodemailer (this
# script runs `npm install` there when it is missing; it is never a dependency of the
# program) and the Release build of pelicast-cli, which it configures when needed.
set -euo pipefail
cd "$(dirname "$0")/.."

COUNT=${1:-400}
RUNS=${2:-3}
BUILD=${3:-build/bench}
source bench/sink_common.sh
[[ -d bench/nodemailer/node_modules/nodemailer ]] ||
  (cd bench/nodemailer && npm install --no-audit --no-fund >/dev/null)

bench_build "$BUILD" pelicast-cli
CLI=$(find "$BUILD" -name pelicast-cli -type f -perm -u+x | head -1)

SINK_PORT=$(free_port)
PROXY_PORT=$(free_port)
start_sink "$SINK_PORT"
python3 bench/delay_proxy.py "$PROXY_PORT" "$SINK_PORT" 10 >/dev/null &
PROXY_PID=$!
OUT=$(mktemp -d)
trap 'kill "$SINK_PID" "$PROXY_PID" 2>/dev/null || true; rm -rf "$OUT"' EXIT
wait_for_port "$PROXY_PORT"

# The window's folder, as pelicast-cli send reads it: the same letter nodemailer sends.
FOLDER=$OUT/folder

pelicast() { # CONNECTIONS MESSAGES_PER_CONNECTION -> messages per second
  newsletter_folder "$FOLDER" "$COUNT" "$PROXY_PORT" "ServerConnections=$1" \
    "ServerMessagesPerConnection=$2"
  local start end
  start=$(date +%s.%N)
  "$CLI" send --dir "$FOLDER" >"$OUT/log.txt"
  end=$(date +%s.%N)
  local sent
  sent=$(grep -c '^Send Success: ' "$OUT/log.txt" || true)
  [[ $sent == "$COUNT" ]] || { echo "pelicast-cli sent $sent of $COUNT" >&2; tail -5 "$OUT/log.txt" >&2; exit 1; }
  awk -v n="$COUNT" -v s="$start" -v e="$end" 'BEGIN {printf "%.2f\n", n / (e - s)}'
}


for run in $(seq "$RUNS"); do
  P5=$(pelicast 5 10)
  Q5=$(pelicast 5 100)
  N5=$(node bench/nodemailer/send.js "$PROXY_PORT" "$COUNT" 5 | awk '{print $1}')
  P1=$(pelicast 1 10)
  Q1=$(pelicast 1 100)
  echo "run $run: pelicast 5 conns $P5 msg/s (100 a connection: $Q5) | nodemailer 5 conns $N5 msg/s" \
    "| pelicast 1 conn $P1 msg/s (100 a connection: $Q1)"
  echo "$P5" >>"$OUT/p5"; echo "$Q5" >>"$OUT/q5"; echo "$N5" >>"$OUT/n5"
  echo "$P1" >>"$OUT/p1"; echo "$Q1" >>"$OUT/q1"
done

P5=$(median <"$OUT/p5"); Q5=$(median <"$OUT/q5"); N5=$(median <"$OUT/n5")
P1=$(median <"$OUT/p1"); Q1=$(median <"$OUT/q1")
ratio() { awk -v p="$1" -v n="$2" 'BEGIN {print p / n}'; }
echo
echo "medians of $RUNS runs, $COUNT recipients each, 10 ms each way (20 ms round trip) to smtp-sink:"
printf '  Pelicast, 5 connections, 10 a connection    %7.1f msg/s  %5.2f x nodemailer\n' "$P5" "$(ratio "$P5" "$N5")"
printf '  Pelicast, 5 connections, 100 a connection   %7.1f msg/s  %5.2f x nodemailer\n' "$Q5" "$(ratio "$Q5" "$N5")"
printf '  nodemailer pool, 5 connections, 100 a conn. %7.1f msg/s\n' "$N5"
printf '  Pelicast, 1 connection, 10 a connection     %7.1f msg/s\n' "$P1"
printf '  Pelicast, 1 connection, 100 a connection    %7.1f msg/s\n' "$Q1"
