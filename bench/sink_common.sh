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
