#!/usr/bin/env bash
# What the progress journal costs a send run at full loopback speed: bench_send_run against
# Postfix's smtp-sink on 127.0.0.1, alternately without and with the journal (written to a
# folder on the disk the lists would be on, /var/tmp by default), medians reported.
#
#   bench/send_journal_cost.sh [RECIPIENTS=10000] [RUNS=5] [BUILD_DIR=build/bench] [JOURNAL_DIR]
#
# The sink and the run are pinned to CPU 0, as in send_vs_smtplib.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

COUNT=${1:-10000}
RUNS=${2:-5}
BUILD=${3:-build/bench}
JOURNAL=$(mktemp -d "${4:-/var/tmp}/pelicast-journal.XXXXXX")
source bench/sink_common.sh

bench_build "$BUILD" bench_send_run

PORT=$(free_port)
start_sink "$PORT" taskset -c 0
trap 'kill "$SINK_PID" 2>/dev/null || true; rm -rf "$JOURNAL"' EXIT
wait_for_port "$PORT"

rate() {
  taskset -c 0 "$BUILD/bench/bench_send_run" --port="$PORT" --count="$COUNT" "$@" \
    --benchmark_format=json | python3 -c '
import json, sys
b = json.load(sys.stdin)["benchmarks"][0]
if b.get("error_occurred"):
    sys.exit("bench_send_run: " + b.get("error_message", "failed"))
print(b["msgs_per_s"], b["cpu_user_us_per_rcpt"] + b["cpu_sys_us_per_rcpt"])'
}

# Each line: messages per second, CPU microseconds of the process per recipient.
OUT=$(mktemp -d)
for run in $(seq "$RUNS"); do
  rate >>"$OUT/without"
  rate --journal="$JOURNAL" >>"$OUT/with"
  echo "run $run: without journal $(tail -1 "$OUT/without"), with journal $(tail -1 "$OUT/with")" \
    "(msg/s, cpu us per recipient)"
done
A=$(cut -d' ' -f1 "$OUT/without" | median)
B=$(cut -d' ' -f1 "$OUT/with" | median)
CA=$(cut -d' ' -f2 "$OUT/without" | median)
CB=$(cut -d' ' -f2 "$OUT/with" | median)
rm -rf "$OUT"
python3 -c "
a, b, ca, cb = $A, $B, $CA, $CB
print(f'median rate: without journal {a:.0f} msg/s, with journal {b:.0f} msg/s ({100 * (a - b) / a:+.1f} % cost)')
print(f'median cpu per recipient: without {ca:.1f} us, with {cb:.1f} us ({100 * (cb - ca) / ca:+.1f} %)')"
