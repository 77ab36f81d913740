#!/usr/bin/env bash
# Starts a private CUPS scheduler (its own folders, listening only on a Unix socket) with one raw
# queue whose device is a file, for the printing tests. The system's CUPS is not touched.
# CUPS runs no program at all for a one-document raw job to a "file:" address (the job completes
# and the file stays empty), so the queue's device is "posfile:<path>", a small backend of this
# scheduler's own that writes each job to that file.
#
#   source <(bash scripts/cups-test-queue.sh)      # prints the variables below as export lines
#   bash scripts/cups-test-queue.sh --stop DIR     # stops the scheduler started in DIR, removes DIR
#
# CUPS_SERVER      the socket; lp and lpstat started with it talk to this scheduler
# POS_CUPS_QUEUE   the queue's name
# POS_CUPS_OUTPUT  the file the queue's device writes each job to
# POS_CUPS_DIR     the scheduler's folder (for --stop)
set -euo pipefail

if [[ "${1:-}" == "--stop" ]]; then
  dir="${2:?folder to stop}"
  [[ -f "$dir/etc/cups-files.conf" ]] || { echo "not a test scheduler folder: $dir" >&2; exit 1; }
  if [[ -f "$dir/cupsd.pid" ]]; then
    pid="$(cat "$dir/cupsd.pid")"
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$dir"
  exit 0
fi

fail() { echo "cups-test-queue: $*" >&2; exit 1; }
CUPSD="$(command -v cupsd || echo /usr/sbin/cupsd)"
LPADMIN="$(command -v lpadmin || echo /usr/sbin/lpadmin)"
[[ -x "$CUPSD" ]] || fail "cupsd is not installed (Debian package cups-daemon)"
[[ -x "$LPADMIN" ]] || fail "lpadmin is not installed (Debian package cups-client)"
command -v lpstat >/dev/null || fail "lpstat is not installed (Debian package cups-client)"

dir="$(mktemp -d "${TMPDIR:-/tmp}/pos-cups-XXXXXX")"
chmod 755 "$dir"
mkdir -p "$dir"/{etc/ppd,etc/ssl,spool/tmp,cache,state/certs,log,out,bin/backend}
# The scheduler's programs: the system's, plus the posfile backend.
for sub in filter daemon notifier monitor cgi-bin driver; do
  [[ -e "/usr/lib/cups/$sub" ]] && ln -s "/usr/lib/cups/$sub" "$dir/bin/$sub"
done
cat >"$dir/bin/backend/posfile" <<'BACKEND'
#!/bin/sh
# posfile:<path> - writes the job's bytes, unchanged, to <path>.
[ $# -eq 0 ] && { echo 'direct posfile "Unknown" "Write jobs to a file"'; exit 0; }
out="${DEVICE_URI#posfile:}"
if [ -n "$6" ]; then cat -- "$6" >"$out" || exit 1; else cat >"$out" || exit 1; fi
exit 0
BACKEND
chmod 755 "$dir/bin" "$dir/bin/backend" "$dir/bin/backend/posfile"
# The scheduler may run the job as its unprivileged user: let it write the output.
chmod 1777 "$dir/out" "$dir/spool/tmp"
queue="pos_test"
output="$dir/out/receipt.bin"
socket="$dir/cups.sock"

user_lines=""
if [[ $(id -u) -eq 0 ]]; then
  # As root the scheduler switches to an unprivileged user for jobs.
  user_lines=$'User lp\nGroup lp'
  id lp >/dev/null 2>&1 || user_lines=$'User nobody\nGroup nogroup'
fi

cat >"$dir/etc/cups-files.conf" <<CONF
ServerRoot $dir/etc
ServerBin $dir/bin
RequestRoot $dir/spool
TempDir $dir/spool/tmp
CacheDir $dir/cache
StateDir $dir/state
ServerKeychain $dir/etc/ssl
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
Printcap $dir/printcap
$user_lines
CONF

cat >"$dir/etc/cupsd.conf" <<CONF
Listen $socket
Browsing No
BrowseLocalProtocols none
WebInterface No
LogLevel warn
DefaultAuthType None
MaxJobs 0
PreserveJobHistory No
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
    Allow all
  </Limit>
</Policy>
CONF

if ! "$CUPSD" -t -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" >"$dir/log/start_error" 2>&1; then
  cat "$dir/log/start_error" >&2 || true
  rm -rf "$dir"
  fail "cupsd refused the test configuration"
fi
# In the foreground of a session of its own, its output kept away from whoever sources ours.
setsid "$CUPSD" -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" </dev/null >>"$dir/log/start_error" 2>&1 &
echo $! >"$dir/cupsd.pid"

running=no
for _ in $(seq 100); do
  if [[ -S "$socket" ]] && CUPS_SERVER="$socket" lpstat -r 2>/dev/null | grep -q "is running"; then running=yes; break; fi
  sleep 0.1
done
if [[ $running != yes ]]; then
  cat "$dir/log/error_log" >&2 2>/dev/null || true
  bash "$0" --stop "$dir" || true
  fail "cupsd did not come up"
fi

: >"$output"
chmod 666 "$output"
if ! CUPS_SERVER="$socket" "$LPADMIN" -p "$queue" -E -v "posfile:$output" 2>"$dir/log/lpadmin_error"; then
  cat "$dir/log/lpadmin_error" >&2
  bash "$0" --stop "$dir" || true
  fail "the test queue could not be created"
fi

printf 'export CUPS_SERVER=%q\n' "$socket"
printf 'export POS_CUPS_QUEUE=%q\n' "$queue"
printf 'export POS_CUPS_OUTPUT=%q\n' "$output"
printf 'export POS_CUPS_DIR=%q\n' "$dir"
