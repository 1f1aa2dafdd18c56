#!/usr/bin/env bash
# Runs one example host's tour against a fresh local file server (cloud-drive
# mode, HTTPS with a fresh CA), as a new user runs it.
#   run_example_host.sh <library dir> <fileserver> <label stub> <host command...>
# The host is called as: <host command...> LOG_DIR URL CA_FILE LOGIN - USER_ID
# with the password in KEM_PASSWORD. The test fails when the host does.
set -euo pipefail
libdir=$1 fileserver=$2 labelstub=$3
shift 3

# A cloud-drive login loads the label scanner from the library's own folder.
# A changed scanner replaces the old one in one step, as a running program
# may have it loaded.
if ! cmp -s "$labelstub" "$libdir/libLumoToolX86.so"; then
    cp "$labelstub" "$libdir/.libLumoToolX86.so.$$"
    mv -f "$libdir/.libLumoToolX86.so.$$" "$libdir/libLumoToolX86.so"
fi

work=$(mktemp -d)
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then
        kill -TERM "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

user=tourist
KEM_PASSWORD=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
export KEM_PASSWORD
"$fileserver" --mode 1 --tls --cert-dir "$work/certs" --ready-file "$work/ready" \
    --user "$user:$KEM_PASSWORD" >/dev/null &
server_pid=$!
for _ in $(seq 600); do
    grep -qs '^ready' "$work/ready" && break
    sleep 0.1
done
grep -qs '^ready' "$work/ready" || { echo "the file server did not start" >&2; exit 1; }
url=$(awk '$1 == "listening" { print $2; exit }' "$work/ready")
ca=$(awk '$1 == "ca" { print $2; exit }' "$work/ready")
uid=$(awk -v u="$user" '$1 == "user" && $2 == u { print $3; exit }' "$work/ready")

mkdir -p "$work/logs"
# The JSON service logs into ./kemlog until told otherwise: run in the work folder.
cd "$work"
"$@" "$work/logs" "$url" "$ca" "$user" - "$uid"
