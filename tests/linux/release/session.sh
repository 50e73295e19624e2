#!/usr/bin/env bash
# The user's side of the release run, inside its X server and session bus: the installed
# program starts, installs the update and ends; the program that comes back must settle.
set -u
out=$OMBREL_RELEASE_ART/session
reports=$OMBREL_RELEASE_ART/reports.log
# What the screen showed and what ran when it went wrong.
fail() {
  echo "release session: $*" >&2
  import -window root "$out/failure.png" 2>/dev/null || true
  ps -eo pid,user,args >"$out/failure-ps.txt" 2>&1 || true
  # The programs of this session, by their ids: none keeps installing after the run.
  for pid in $(programs); do kill "$pid" 2>/dev/null; done
  exit 1
}
programs() { pgrep -u "$(id -u)" -x ombrel-desktop; }
count() { grep -c "^/report/$1?" "$reports"; }
reported() { grep -q "^/report/$1?" "$reports"; }
# Polls for at most SECONDS while PID (when given) still runs.
wait_report() {  # NAME SECONDS [PID]
  for _ in $(seq $(($2 * 10))); do
    reported "$1" && return 0
    reported crash && fail "the page crashed: $(grep '^/report/crash' "$reports")"
    reported install-failed && fail "the install failed: $(grep '^/report/install-failed' "$reports")"
    # The program that came back took the same update for a newer one: the install would loop.
    [ "$(count found)" -gt 1 ] && fail "the program that came back found the same update again (reports.json)"
    [ -n "${3:-}" ] && ! kill -0 "$3" 2>/dev/null && ! reported "$1" && fail "the program ended before the page reported $1"
    sleep 0.1
  done
  fail "no '$1' report from the page in $2 s"
}

echo -n canopy | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
/usr/bin/ombrel-desktop >"$out/program.log" 2>&1 &
first=$!
echo "$first" >"$out/first.pid"
wait_report found 120 "$first"
# The install ends the program by itself once apt-get has put the release in place.
for _ in $(seq 1200); do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
kill -0 "$first" 2>/dev/null && fail "the program did not end after installing"
wait "$first"
status=$?
echo "$status" >"$out/first-status.txt"
[ "$status" = 0 ] || fail "the program that installed the update ended with status $status"
wait_report settled 120
sleep 0.5  # painted; the page quits 2 s after its report
import -window root "$out/screenshot.png" 2>/dev/null || true
programs >"$out/after-settled.txt" || true
# The page quits the program it runs in: nothing of ours is left running.
for _ in $(seq 200); do programs >/dev/null || exit 0; sleep 0.1; done
fail "the restarted program did not quit: $(programs | tr '\n' ' ')"
