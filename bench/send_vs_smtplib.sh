#!/usr/bin/env bash
# Messages per second of a whole send run against Postfix's smtp-sink on 127.0.0.1, side by
# side with Python's smtplib and with a minimal C client (minimal_smtp_client.c, blocking
# sockets, no library) doing the same command sequence against the same sink.
#
#   bench/send_vs_smtplib.sh [RECIPIENTS=10000] [RUNS=5] [BUILD_DIR=build/bench]
#
# Each round also runs Pelicast once with --split-socket-calls, which times the socket calls
# made inside the run's steps on their own (see bench_send_run.cpp).
#
# The sink and both clients are pinned to CPU 0 (taskset -c 0): on a virtual machine the
# wake-ups across CPUs cost more than the loopback round trips themselves and would drown
# the difference between the clients. The runs alternate (Pelicast, smtplib, C, Pelicast,
# ...) and the medians are reported. Needs postfix (smtp-sink), a C compiler (cc) and the
# Release build of bench_send_run, which this script configures when needed and brings up
# to date.
set -euo pipefail
cd "$(dirname "$0")/.."

COUNT=${1:-10000}
RUNS=${2:-5}
BUILD=${3:-build/bench}
source bench/sink_common.sh

bench_build "$BUILD" bench_send_run
CLIENT=$BUILD/bench/minimal_smtp_client
cc -O2 -std=c11 -o "$CLIENT" bench/minimal_smtp_client.c

PORT=$(free_port)
start_sink "$PORT" taskset -c 0
trap 'kill "$SINK_PID" 2>/dev/null || true' EXIT
wait_for_port "$PORT"

OUT=$(mktemp -d)
for run in $(seq "$RUNS"); do
  taskset -c 0 "$BUILD/bench/bench_send_run" --port="$PORT" --count="$COUNT" \
    --benchmark_format=json >"$OUT/pelicast-$run.json"
  taskset -c 0 "$BUILD/bench/bench_send_run" --port="$PORT" --count="$COUNT" \
    --split-socket-calls --benchmark_format=json >"$OUT/split-$run.json"
  taskset -c 0 python3 bench/smtplib_send.py "$PORT" "$COUNT" >"$OUT/smtplib-$run.txt"
  taskset -c 0 "$CLIENT" "$PORT" "$COUNT" >"$OUT/c-$run.txt"
  python3 - "$OUT/pelicast-$run.json" "$OUT/smtplib-$run.txt" "$OUT/c-$run.txt" "$OUT/split-$run.json" <<'PY'
import json, sys
b, split = (json.load(open(sys.argv[i]))["benchmarks"][0] for i in (1, 4))
for r in (b, split):
    if r.get("error_occurred"):
        sys.exit("bench_send_run: " + r.get("error_message", "failed"))
p = open(sys.argv[2]).read().split()
c = open(sys.argv[3]).read().split()
print(f"run: pelicast {b['msgs_per_s']:.0f} msg/s (run's own work {b['run_us_per_rcpt']:.2f} us"
      f" in {b['timed_calls_per_rcpt']:.2f} posted calls; split run: socket calls"
      f" {split['socket_us_per_rcpt']:.2f} us, without them {split['own_us_per_rcpt']:.2f} us,"
      f" cpu user {b['cpu_user_us_per_rcpt']:.1f} us + sys {b['cpu_sys_us_per_rcpt']:.1f} us"
      f" per recipient) | smtplib {float(p[1]):.0f} msg/s (cpu user {p[3]} us + sys {p[5]} us)"
      f" | C {float(c[1]):.0f} msg/s (cpu user {c[3]} us + sys {c[5]} us)")
PY
done

field() { # field NAME [FILE PREFIX]
  for f in "$OUT"/"${2:-pelicast}"-*.json; do
    python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['benchmarks'][0]['$1'])" "$f"
  done | median
}
P=$(field msgs_per_s)
RUN_US=$(field run_us_per_rcpt)
CLOCK_US=$(field clock_us_per_rcpt)
CALLS=$(field timed_calls_per_rcpt)
SOCKET_US=$(field socket_us_per_rcpt split)
OWN_US=$(field own_us_per_rcpt split)
USER_US=$(field cpu_user_us_per_rcpt)
SYS_US=$(field cpu_sys_us_per_rcpt)
S=$(cat "$OUT"/smtplib-*.txt | awk '{print $2}' | median)
S_USER=$(cat "$OUT"/smtplib-*.txt | awk '{print $4}' | median)
S_SYS=$(cat "$OUT"/smtplib-*.txt | awk '{print $6}' | median)
C=$(cat "$OUT"/c-*.txt | awk '{print $2}' | median)
C_USER=$(cat "$OUT"/c-*.txt | awk '{print $4}' | median)
C_SYS=$(cat "$OUT"/c-*.txt | awk '{print $6}' | median)
echo
echo "medians of $RUNS runs, $COUNT recipients each, sink and clients pinned to CPU 0 (taskset -c 0):"
printf '  Pelicast send run  %8.0f msg/s\n' "$P"
printf '  Python smtplib     %8.0f msg/s\n' "$S"
printf '  minimal C client   %8.0f msg/s\n' "$C"
printf '  Pelicast / smtplib %8.2f x\n' "$(awk -v p="$P" -v s="$S" 'BEGIN {print p / s}')"
printf '  Pelicast / C       %8.2f x\n' "$(awk -v p="$P" -v c="$C" 'BEGIN {print p / c}')"
printf "  run's own work     %8.2f us per recipient (log in memory), in %.2f posted calls\n" "$RUN_US" "$CALLS"
printf "    of it the clock    %8.2f us (the timing's own readings of the thread's CPU clock)\n" "$CLOCK_US"
printf '    socket calls     %8.2f us (send of the first commands, periodic reconnect; runs with\n' "$SOCKET_US"
printf '                                --split-socket-calls)\n'
printf '    without them     %8.2f us (the same runs, less the socket calls and the clock)\n' "$OWN_US"
printf '  client CPU         %8.1f us user + %.1f us kernel per recipient (Pelicast process)\n' "$USER_US" "$SYS_US"
printf '                     %8.1f us user + %.1f us kernel per recipient (smtplib process)\n' "$S_USER" "$S_SYS"
printf '                     %8.1f us user + %.1f us kernel per recipient (C client process)\n' "$C_USER" "$C_SYS"
rm -rf "$OUT"
