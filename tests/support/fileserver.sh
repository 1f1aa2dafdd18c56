# Shell helper of the script tests: a local file server for the run of one
# script, stopped (and its work folder removed) when the script exits.
#   source fileserver.sh
#   kem_work=$(mktemp -d); kem_start_fileserver FILESERVER ARGS...
# Afterwards: kem_url (the listener's URL), kem_ca (its CA file) and
# kem_ready (the ready file, with one "user LOGIN ID" line per user).

kem_server_pid=""

kem_cleanup() {
    if [ -n "$kem_server_pid" ]; then
        kill -TERM "$kem_server_pid" 2>/dev/null || true
        wait "$kem_server_pid" 2>/dev/null || true
    fi
    rm -rf "$kem_work"
}

# Starts FILESERVER ARGS... (HTTPS with a fresh CA in $kem_work/certs) and
# waits until it is ready; fails the script when it does not get there.
kem_start_fileserver() {
    local fileserver=$1
    shift
    trap kem_cleanup EXIT
    kem_ready=$kem_work/ready
    "$fileserver" --tls --cert-dir "$kem_work/certs" --ready-file "$kem_ready" "$@" >/dev/null &
    kem_server_pid=$!
    for _ in $(seq 600); do
        grep -qs '^ready' "$kem_ready" && break
        sleep 0.1
    done
    grep -qs '^ready' "$kem_ready" || { echo "the file server did not start" >&2; exit 1; }
    kem_url=$(awk '$1 == "listening" { print $2; exit }' "$kem_ready")
    kem_ca=$(awk '$1 == "ca" { print $2; exit }' "$kem_ready")
}

# The id of a user the server knows.
kem_user_id() {
    awk -v u="$1" '$1 == "user" && $2 == u { print $3; exit }' "$kem_ready"
}
