#!/usr/bin/env bash
# Inside the private bus and X server: runs the program for $OMBREL_SOAK_SECONDS while its page
# keeps the bridge busy; hides and shows the window, samples memory, then stops the page.
set -uo pipefail
art=$OMBREL_E2E_ART exe=$OMBREL_E2E_EXE
# The window helper is not under test: in a sanitizer build its reports stay out of the run's.
xclose() { ASAN_OPTIONS=detect_leaks=0 LSAN_OPTIONS= UBSAN_OPTIONS= "$OMBREL_E2E_XCLOSE" "$@"; }
. "$(dirname "$0")/../e2e/lib.sh"
echo -n soak | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1

"$exe" >"$art/program.log" 2>&1 &
pid=$!
start=$(date +%s)
wait_for "$art/page-1.json" 90 || { kill "$pid"; exit 1; }

descendants() {  # PID -> every process under it
  local child
  for child in $(ps -o pid= --ppid "$1"); do
    echo "$child"
    descendants "$child"
  done
}
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null; }
# elapsed seconds, then the resident sizes in KiB of the program, its web process and its
# network process (summed if there are several).
sample() {
  local web=0 net=0 p
  for p in $(descendants "$pid"); do
    case "$(cat "/proc/$p/comm" 2>/dev/null)" in
      WebKitWebProces*) web=$((web + $(rss "$p" || echo 0))) ;;
      WebKitNetworkPr*) net=$((net + $(rss "$p" || echo 0))) ;;
    esac
  done
  echo "$(($(date +%s) - start)) $(rss "$pid") $web $net" >>"$art/memory.txt"
}

end=$((start + OMBREL_SOAK_SECONDS))
next_sample=0 next_window=$((start + 20))
while [ "$(date +%s)" -lt "$end" ] && kill -0 "$pid" 2>/dev/null; do
  now=$(date +%s)
  if [ "$now" -ge "$next_sample" ]; then
    sample
    next_sample=$((now + OMBREL_SOAK_SECONDS / 10))
  fi
  # The close button hides the window to the tray; a second start shows it again.
  if [ "$now" -ge "$next_window" ]; then
    xclose close Ombrel
    sleep 2
    echo "hide $(xclose state Ombrel)" >>"$art/window.txt"
    "$exe" >>"$art/second-starts.log" 2>&1
    echo "second-start-status $?" >>"$art/window.txt"
    sleep 1
    echo "show $(xclose state Ombrel)" >>"$art/window.txt"
    next_window=$((now + 20))
  fi
  sleep 1
done
sample

# The page finishes its round, reports and quits.
command stop
wait_for "$art/done.json" 60
for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  e2e_log "program still running after app_quit"
  kill "$pid"
fi
wait "$pid"
echo $? >"$art/exit-status.txt"
