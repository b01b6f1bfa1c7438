#!/usr/bin/env bash
# Peak memory (maximum resident set size) of a whole `pelicast-cli send` with one large
# attachment, against Postfix's smtp-sink on 127.0.0.1, beside the same run without it.
#
#   bench/attachment_memory.sh [MIB=20] [RECIPIENTS=100] [RUNS=3] [BUILD_DIR=build/bench]
#
# Prints each run's figures and the medians. Needs postfix (smtp-sink), GNU time
# (/usr/bin/time) and the Release build of pelicast-cli, which this script configures when
# needed and brings up to date.
set -euo pipefail
cd "$(dirname "$0")/.."

MIB=${1:-20}
COUNT=${2:-100}
RUNS=${3:-3}
BUILD=${4:-build/bench}
source bench/sink_common.sh
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time not found: install the time package" >&2; exit 1; }

bench_build "$BUILD" pelicast-cli
CLI=$BUILD/bin/pelicast-cli

WORK=$(mktemp -d)
SINK_PID=
cleanup() {
  [[ -n $SINK_PID ]] && kill "$SINK_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

PORT=$(free_port)
start_sink "$PORT"
wait_for_port "$PORT"

head -c "$((MIB * 1024 * 1024))" /dev/urandom >"$WORK/attachment.bin"
for n in $(seq "$COUNT"); do printf 'Reader %d <r%d@example.org>\r\n' "$n" "$n"; done >"$WORK/all.txt"
printf 'Dear %%NAME%%,\r\nthe file you asked for is attached.\r\n' >"$WORK/body.dat"
cat >"$WORK/Pelicast.ini" <<INI
[Main]
Subject=The file for %NAME%
HTML=0
EncodingInternal=0
EncodingEditBox=UTF-8
[Settings]
Server=127.0.0.1
ServerPort=$PORT
Name=Pelicast Bench
Email=bench@example.org
INI

# Prints "<max RSS in KiB> <seconds>" of one run.
one_run() {
  local dir=$WORK/run
  rm -rf "$dir"
  mkdir "$dir"
  cp "$WORK/Pelicast.ini" "$WORK/body.dat" "$dir/"
  "$CLI" db from-text "$WORK/all.txt" "$dir/db.sdb" >/dev/null 2>&1
  /usr/bin/time -f '%M %e' -o "$WORK/time.txt" "$CLI" send --dir "$dir" "$@" >"$WORK/log.txt"
  local sent
  sent=$(grep -c '^Send Success: ' "$WORK/log.txt" || true)
  [[ $sent == "$COUNT" ]] || { echo "only $sent of $COUNT sent" >&2; tail "$WORK/log.txt" >&2; exit 1; }
  cat "$WORK/time.txt"
}


: >"$WORK/with.txt"
: >"$WORK/without.txt"
for run in $(seq "$RUNS"); do
  read -r with_kib with_s < <(one_run --attach "$WORK/attachment.bin")
  read -r without_kib without_s < <(one_run)
  echo "$with_kib" >>"$WORK/with.txt"
  echo "$without_kib" >>"$WORK/without.txt"
  printf 'run %d: %d MiB attachment %.1f MiB peak (%ss) | no attachment %.1f MiB peak (%ss)\n' \
    "$run" "$MIB" "$(awk -v k="$with_kib" 'BEGIN {print k / 1024}')" "$with_s" \
    "$(awk -v k="$without_kib" 'BEGIN {print k / 1024}')" "$without_s"
done
echo
echo "medians of $RUNS runs, $COUNT recipients, peak resident memory of pelicast-cli send:"
printf '  with a %d MiB attachment  %6.1f MiB\n' "$MIB" "$(median <"$WORK/with.txt" | awk '{print $1 / 1024}')"
printf '  without an attachment    %6.1f MiB\n' "$(median <"$WORK/without.txt" | awk '{print $1 / 1024}')"
