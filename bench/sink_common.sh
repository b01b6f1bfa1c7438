# Shared by the benchmark scripts that send to Postfix's smtp-sink on 127.0.0.1. Sourced from
# the repository's root, not run.

# bench_build BUILD TARGET...: brings the Release build's targets up to date, configuring the
# build folder first when it is new.
bench_build() {
  local build=$1
  shift
  if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELICAST_BUILD_BENCH=ON \
      -DPELICAST_BUILD_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" --target "$@" >/dev/null
}

# A port on 127.0.0.1 that nothing listens on now.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# start_sink PORT [COMMAND PREFIX...]: smtp-sink listening on 127.0.0.1:PORT in the
# background, its process in SINK_PID; a prefix such as `taskset -c 0` runs it pinned.
start_sink() {
  local port=$1
  shift
  [[ -x /usr/sbin/smtp-sink ]] ||
    { echo "smtp-sink not found: install the postfix package" >&2; exit 1; }
  "$@" /usr/sbin/smtp-sink -u nobody "127.0.0.1:$port" 256 &
  SINK_PID=$!
}

# wait_for_port PORT: until 127.0.0.1:PORT takes connections, five seconds at most.
wait_for_port() {
  for _ in $(seq 50); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $1)).close()" 2>/dev/null &&
      return 0
    sleep 0.1
  done
}

# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

# newsletter_folder FOLDER COUNT PORT [SETTING=VALUE...]: a program folder as pelicast-cli send
# and the window read it: COUNT readers in All (list.txt beside it), this month's HTML letter
# (the one the other clients of the benchmarks send) and Pelicast.ini for the server on PORT,
# with any further [Settings] lines given.
newsletter_folder() {
  local folder=$1 count=$2 port=$3
  shift 3
  mkdir -p "$folder"
  python3 - "$folder" "$count" <<'PY'
import sys
folder, count = sys.argv[1], int(sys.argv[2])
with open(f"{folder}/list.txt", "w") as f:
    for i in range(1, count + 1):
        f.write(f"Reader {i:07d} <r{i:07d}@example.org>\r\n")
lines = ["<html><body>", "<p>Dear %NAME%,</p>"]
lines += [f"<p>Line {i} of this month's letter, written for %NAME% and nobody else.</p>"
          for i in range(20)]
lines.append("</body></html>")
open(f"{folder}/body.dat", "w").write("\r\n".join(lines))
PY
  rm -f "$folder"/db*.sdb
  "$CLI" db from-text "$folder/list.txt" "$folder/db.sdb" --list all >/dev/null 2>&1
  {
    printf '[Main]\nSubject=News for %%NAME%%\nHTML=1\nEncodingInternal=1\nEncodingComboIndex=18\n\n'
    printf '[Settings]\nServer=127.0.0.1\nServerPort=%s\nName=Pelicast Bench\nEmail=bench@example.org\n' "$port"
    for setting in "$@"; do printf '%s\n' "$setting"; done
  } >"$folder/Pelicast.ini"
}
