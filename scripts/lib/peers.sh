# Test peers shared by scripts/test and scripts/devstack. Each start_* records the PIDs it started
# and stop_peers ends exactly those; nothing here assumes a service is already running.

QUILLORY_PEER_PIDS=()
QUILLORY_PEER_DIRS=()

# A private D-Bus session bus with gnome-keyring's Secret Service, in a throwaway HOME so the
# user's real keyring is never touched. The login keyring is created unlocked with a throwaway
# password (an empty one leaves no default collection, and a locked one would prompt and hang).
start_secret_service() {
  local home runtime out
  home=$(mktemp -d /tmp/quillory-home-XXXXXX)
  runtime=$(mktemp -d /tmp/quillory-runtime-XXXXXX)
  chmod 700 "$runtime"
  QUILLORY_PEER_DIRS+=("$home" "$runtime")
  export HOME="$home" XDG_RUNTIME_DIR="$runtime" XDG_DATA_HOME="$home/.local/share"
  out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS
  DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$out")
  QUILLORY_PEER_PIDS+=("$(sed -n 2p <<<"$out")")
  (printf 'quillory-throwaway' | exec gnome-keyring-daemon --foreground --unlock --components=secrets \
     >"$home/gnome-keyring.log" 2>&1) &
  QUILLORY_PEER_PIDS+=("$!")
  # Ready when an item can be stored and read back; a loaded machine (builds beside the tests) can
  # take seconds to start it.
  local i
  for i in $(seq 1 300); do
    if printf 'probe' | secret-tool store --label=probe quillory-probe 1 2>/dev/null &&
       [[ "$(secret-tool lookup quillory-probe 1 2>/dev/null)" == probe ]]; then
      secret-tool clear quillory-probe 1 2>/dev/null || true
      return 0
    fi
    sleep 0.1
  done
  echo "peers: gnome-keyring did not come up; see $home/gnome-keyring.log" >&2
  return 1
}

# A private X server for the journeys, on a display number it picks itself; exports DISPLAY.
start_xvfb() {
  local dir
  dir=$(mktemp -d /tmp/quillory-xvfb-XXXXXX)
  QUILLORY_PEER_DIRS+=("$dir")
  command -v Xvfb >/dev/null || { echo "peers: Xvfb is not installed (scripts/bootstrap installs it)" >&2; return 1; }
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  QUILLORY_PEER_PIDS+=("$!")
  local i
  for i in $(seq 1 100); do
    if [[ -s "$dir/display" ]]; then
      export DISPLAY=":$(tr -d '[:space:]' <"$dir/display")"
      return 0
    fi
    sleep 0.1
  done
  echo "peers: Xvfb did not start; see $dir/xvfb.log" >&2
  return 1
}

stop_peers() {
  local pid
  for pid in "${QUILLORY_PEER_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${QUILLORY_PEER_PIDS[@]}"; do
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  local dir
  for dir in "${QUILLORY_PEER_DIRS[@]}"; do rm -rf "$dir"; done
  QUILLORY_PEER_PIDS=()
  QUILLORY_PEER_DIRS=()
}
