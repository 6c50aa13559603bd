# Shell functions shared by the scripts that run the speech service on a
# demo engine directory: start it on queues of a folder of its own, and end
# it again. Source this file; set kxtts (the program) and demo (the engine
# directory) first.

# kx_service_start RUNDIR: starts the service with its queues keyed on
# RUNDIR (which must exist) and waits until it polls; its log is
# RUNDIR/service.log. Sets service_pid and KXTTS_QUEUE_PATH.
kx_service_start() {
  local run=$1
  export KXTTS_QUEUE_PATH="$run"
  (cd "$demo" && exec "$kxtts" -S -i "$demo/") >"$run/service.log" 2>&1 &
  service_pid=$!
  for _ in $(seq 100); do
    grep -q '^Polling$' "$run/service.log" && return 0
    if ! kill -0 "$service_pid" 2>/dev/null; then
      cat "$run/service.log"
      echo "the service ended before it was ready" >&2
      service_pid=""
      return 1
    fi
    sleep 0.1
  done
  echo "the service did not start polling" >&2
  return 1
}

# kx_service_stop RUNDIR: ends the service with SIGINT (when it runs) and
# removes the client queue keyed on RUNDIR; returns the service's status.
kx_service_stop() {
  local run=$1 status=0
  if [ -n "${service_pid:-}" ] && kill -0 "$service_pid" 2>/dev/null; then
    kill -INT "$service_pid"
    wait "$service_pid" || status=$?
  fi
  service_pid=""
  # The service removes its own queue; the client queue is left to whoever
  # made the keys (ftok: project number, device and inode of the folder).
  local dev ino
  read -r dev ino < <(stat -c '%d %i' "$run")
  ipcrm -Q "$(printf '0x%08x' $(( (7 << 24) | ((dev & 0xff) << 16) | (ino & 0xffff) )))" 2>/dev/null || true
  return $status
}

# kx_service_session: for a benchmark script. Makes a run folder (run),
# ends the service and removes the folder when the script exits, and
# starts the service in it.
kx_service_session() {
  run=$(mktemp -d)
  trap 'kx_service_stop "$run" || true; rm -rf "$run"' EXIT
  kx_service_start "$run"
}
