#!/usr/bin/env bash
# The same send run in the window and with pelicast-cli, side by side: wall time and peak
# memory. The window runs under Xvfb (bench_ui_window_run: the program's folder opened as the
# program opens it, Send clicked, the run to its end on the tab Send brings up); the CLI runs
# `pelicast-cli send --dir` on a copy of the same folder. Both send to Postfix's smtp-sink on
# 127.0.0.1. Runs alternate; medians are reported.
#
#   bench/window_vs_cli.sh [RECIPIENTS=20000] [RUNS=3] [BUILD_DIR=build/bench]
#
# Needs postfix (smtp-sink), xvfb-run and the Release build, which it configures when needed.
set -euo pipefail
cd "$(dirname "$0")/.."

COUNT=${1:-20000}
RUNS=${2:-3}
BUILD=${3:-build/bench}
source bench/sink_common.sh

bench_build "$BUILD" pelicast-cli bench_ui_window_run
CLI=$(find "$BUILD" -name pelicast-cli -type f -perm -u+x | head -1)

PORT=$(free_port)
start_sink "$PORT"
OUT=$(mktemp -d)
trap 'kill "$SINK_PID" 2>/dev/null || true; rm -rf "$OUT"' EXIT
wait_for_port "$PORT"

fresh_folder() { # FOLDER: the list in All, the letter, the settings
  rm -rf "$1"
  newsletter_folder "$1" "$COUNT" "$PORT"
}

for run in $(seq "$RUNS"); do
  fresh_folder "$OUT/window"
  xvfb-run -a -s "-screen 0 1024x768x24" "$BUILD/bench/bench_ui_window_run" \
    --dir="$OUT/window" --benchmark_format=json >"$OUT/window-$run.json" 2>/dev/null
  fresh_folder "$OUT/cli"
  /usr/bin/time -f "%e %M" -o "$OUT/cli-$run.txt" "$CLI" send --dir "$OUT/cli" >/dev/null
  python3 - "$OUT/window-$run.json" "$OUT/cli-$run.txt" <<'PY'
import json, sys
b = json.load(open(sys.argv[1]))["benchmarks"][0]
if b.get("error_occurred"):
    sys.exit("bench_ui_window_run: " + b.get("error_message", "failed"))
wall, kb = open(sys.argv[2]).read().split()
print(f"run: window {b['wall_s']:.2f} s, {b['peak_rss_mb']:.0f} MB peak, {b['progress_paints']:.0f}"
      f" progress bar paints | CLI {float(wall):.2f} s, {int(kb) / 1024:.0f} MB peak")
PY
done

window() { for f in "$OUT"/window-*.json; do
  python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['benchmarks'][0]['$1'])" "$f"; done | median; }
W=$(window wall_s); WM=$(window peak_rss_mb); WP=$(window progress_paints)
C=$(awk '{print $1}' "$OUT"/cli-*.txt | median)
CM=$(awk '{print $2 / 1024}' "$OUT"/cli-*.txt | median)
echo
echo "medians of $RUNS runs, $COUNT recipients each, to smtp-sink on 127.0.0.1:"
printf '  window (Xvfb)   %7.2f s   peak %6.0f MB   progress bar paints %s\n' "$W" "$WM" "$WP"
printf '  pelicast-cli    %7.2f s   peak %6.0f MB\n' "$C" "$CM"
printf '  window / CLI    %7.2f x   peak - 1.5 x CLI: %+.0f MB\n' \
  "$(awk -v w="$W" -v c="$C" 'BEGIN {print w / c}')" \
  "$(awk -v w="$WM" -v c="$CM" 'BEGIN {print w - 1.5 * c}')"
