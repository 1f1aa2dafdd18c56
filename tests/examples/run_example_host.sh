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

# shellcheck source=../support/fileserver.sh
source "$(dirname "$0")/../support/fileserver.sh"
kem_work=$(mktemp -d)
user=tourist
KEM_PASSWORD=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
export KEM_PASSWORD
kem_start_fileserver "$fileserver" --mode 1 --user "$user:$KEM_PASSWORD"
work=$kem_work

mkdir -p "$work/logs"
# The JSON service logs into ./kemlog until told otherwise: run in the work folder.
cd "$work"
"$@" "$work/logs" "$kem_url" "$kem_ca" "$user" - "$(kem_user_id "$user")"
