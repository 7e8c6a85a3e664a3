#!/usr/bin/env bash
# No test prints on the printer of the machine it runs on. A CUPS scheduler
# of this check's own, whose default queue holds every job it gets, stands in
# for the machine's for a run of the printer and soak tests: in a mount
# namespace of the run's own it listens on the socket libcups turns to when
# nothing names a server (/run/cups/cups.sock, on a /run of the namespace's
# own), and the tests start with ZEM_LPT1 and ZEM_LPT2 set to "cups:" (that
# default) and CUPS_SERVER unset. A failing test, or a job at that queue,
# fails the check. The machine's own CUPS is neither started nor touched.
# Needs root (for the namespace and the scheduler) and the test build.
#
# Usage: tests/printer_echo/no_job_reaches_the_machine.sh [JOBS]
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
jobs=${1:-$(nproc)}
queue=machine-default

if [ "${ZEM_INSIDE_OWN_NAMESPACE:-}" != 1 ]; then
  [ "$(id -u)" -eq 0 ] || { echo "needs root: a mount namespace and a scheduler of its own"; exit 1; }
  command -v cupsd >/dev/null || PATH=$PATH:/usr/sbin:/sbin
  command -v cupsd >/dev/null || { echo "cupsd is not installed"; exit 1; }
  ZEM_INSIDE_OWN_NAMESPACE=1 exec unshare --mount --propagation private bash "$0" "$@"
fi

# From here on, in the namespace: its /run is its own, empty.
mount -t tmpfs -o mode=0755 zem-run /run
mkdir -m 0755 /run/cups
folder=$(mktemp -d "${TMPDIR:-/tmp}/zem-machine-cups.XXXXXX")
chmod 0755 "$folder"
mkdir "$folder"/{spool,tmp,cache,state,log}
cupsd_pid=
cleanup() {
  if [ -n "$cupsd_pid" ]; then
    kill "$cupsd_pid" 2>/dev/null || true
    wait "$cupsd_pid" 2>/dev/null || true
  fi
  rm -rf "$folder"
}
trap cleanup EXIT

cat >"$folder/cupsd.conf" <<EOF
Listen /run/cups/cups.sock
Browsing No
WebInterface No
LogLevel warn
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
cat >"$folder/cups-files.conf" <<EOF
ServerRoot $folder
RequestRoot $folder/spool
TempDir $folder/tmp
CacheDir $folder/cache
StateDir $folder/state
AccessLog $folder/log/access_log
ErrorLog $folder/log/error_log
PageLog $folder/log/page_log
Printcap $folder/printcap
User lp
Group lp
SystemGroup root
EOF
unset CUPS_SERVER LPDEST PRINTER
cupsd -f -c "$folder/cupsd.conf" -s "$folder/cups-files.conf" >"$folder/log/cupsd.out" 2>&1 &
cupsd_pid=$!
for _ in $(seq 200); do
  lpstat -r >/dev/null 2>&1 && break
  sleep 0.05
done
lpstat -r >/dev/null 2>&1 || { echo "the stand-in scheduler does not answer"; cat "$folder/log/"*; exit 1; }
# A raw queue that takes jobs and holds them: nothing is ever sent on.
lpadmin -p "$queue" -E -v socket://127.0.0.1:9 >/dev/null 2>&1
cupsdisable "$queue"
lpadmin -d "$queue"
lpstat -d | grep -q "$queue" || { echo "the stand-in queue is not the default"; exit 1; }

status=0
(cd "$source_dir" && ZEM_LPT1=cups: ZEM_LPT2=cups: ctest --preset test -L '^(printer_echo|soak)$' -j "$jobs") || status=$?
arrived=$(lpstat -W all -o "$queue" | wc -l)
if ((arrived > 0)); then
  echo "FAILED: $arrived job(s) reached the machine's default queue:"
  lpstat -W all -o "$queue"
  status=1
fi
((status == 0)) && echo "no job reached the machine's default queue"
exit "$status"
