#!/usr/bin/env bash
# Installs a build into a temporary prefix and uses it as a host project does.
#   install_test.sh <build dir> <public header dir> <examples dir> <fileserver>
#                   <label stub library> <cmake> <c++ compiler> <generator>
#                   <c compiler> <python3>
set -euo pipefail
build=$1 api=$2 examples=$3 fileserver=$4 labelstub=$5 cmake=$6 cxx=$7 generator=$8 cc=$9 python=${10}

# shellcheck source=../support/fileserver.sh
source "$(dirname "$0")/../support/fileserver.sh"
kem_work=$(mktemp -d)
trap kem_cleanup EXIT
work=$kem_work
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

# --- What is installed ------------------------------------------------------
for f in include/kem_offlinefile/kem_offlinefile.h include/kem_offlinefile/kem_service.h \
         include/kem_offlinefile/zr_md5.h \
         lib/libkem_offlinefile.so.1.0.0 lib/pkgconfig/kem_offlinefile.pc \
         lib/cmake/kem_offlinefile/kem_offlinefileConfig.cmake \
         lib/cmake/kem_offlinefile/kem_offlinefileConfigVersion.cmake; do
    [ -f "$prefix/$f" ] || fail "$f is not installed"
done
[ "$(readlink "$prefix/lib/libkem_offlinefile.so")" = libkem_offlinefile.so.1 ] || fail "libkem_offlinefile.so does not link to .so.1"
[ "$(readlink "$prefix/lib/libkem_offlinefile.so.1")" = libkem_offlinefile.so.1.0.0 ] || fail "libkem_offlinefile.so.1 does not link to .so.1.0.0"
soname=$(objdump -p "$prefix/lib/libkem_offlinefile.so.1.0.0" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = libkem_offlinefile.so.1 ] || fail "SONAME is '$soname'"
# Headers: only the public ones. Programs: none (the library is the only
# file with execute rights). Nothing outside include/ and lib/.
while IFS= read -r f; do
    case "$f" in
        include/kem_offlinefile/*.h) [ -f "$api/$(basename "$f")" ] || fail "internal header installed: $f" ;;
        lib/libkem_offlinefile.so.1.0.0 | lib/pkgconfig/kem_offlinefile.pc | lib/cmake/kem_offlinefile/*.cmake) ;;
        *) fail "unexpected file installed: $f" ;;
    esac
done < <(cd "$prefix" && find . -type f | sed 's|^\./||')
while IFS= read -r f; do
    [ "$f" = lib/libkem_offlinefile.so.1.0.0 ] || fail "program installed: $f"
done < <(cd "$prefix" && find . -type f -perm -u+x | sed 's|^\./||')

# --- The headers from C and C++ ----------------------------------------------
# kem_offlinefile.h and kem_service.h serve C hosts; zr_md5.h (C++ linkage)
# stops a C compiler with its own message rather than declaring nothing.
inc="$prefix/include/kem_offlinefile"
mkdir -p "$work/headers"
for h in kem_offlinefile.h kem_service.h; do
    printf '#include "%s"\nint main(void) { return 0; }\n' "$h" >"$work/headers/c.c"
    "$cc" -std=c99 -Wall -Wextra -pedantic -Werror -I"$inc" -c "$work/headers/c.c" -o "$work/headers/c.o" ||
        fail "$h does not compile as C"
done
for h in kem_offlinefile.h kem_service.h zr_md5.h; do
    printf '#include "%s"\nint main() { return 0; }\n' "$h" >"$work/headers/cxx.cpp"
    "$cxx" -std=c++17 -Wall -Wextra -pedantic -Werror -I"$inc" -c "$work/headers/cxx.cpp" -o "$work/headers/cxx.o" ||
        fail "$h does not compile as C++"
done
printf '#include "zr_md5.h"\n' >"$work/headers/md5.c"
if "$cc" -I"$inc" -c "$work/headers/md5.c" -o "$work/headers/md5.o" 2>"$work/headers/md5.err"; then
    fail "zr_md5.h compiles as C"
fi
grep -q "zr_md5.h is for C++ hosts" "$work/headers/md5.err" || { cat "$work/headers/md5.err" >&2; fail "zr_md5.h fails in C without its message"; }

# --- Host builds against the prefix -----------------------------------------
"$cmake" -S "$examples" -B "$work/with-cmake-package" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
"$cmake" --build "$work/with-cmake-package" >/dev/null
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" "$cmake" -S "$examples" -B "$work/with-pkg-config" -G "$generator" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release -DKEM_EXAMPLES_WITH_PKGCONFIG=ON >/dev/null
"$cmake" --build "$work/with-pkg-config" >/dev/null
# The one-line build of the README.
mkdir -p "$work/by-hand"
# shellcheck disable=SC2046
"$cxx" -std=c++17 "$examples/md5_host.cpp" -o "$work/by-hand/md5_host" \
    $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs kem_offlinefile) \
    -Wl,-rpath,"$prefix/lib"
# The C host, as a C project builds it.
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Werror "$examples/c_host.c" -o "$work/by-hand/c_host" \
    $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs kem_offlinefile) -lpthread \
    -Wl,-rpath,"$prefix/lib"

# --- The hosts run -------------------------------------------------------------
# MD5 of the RFC 1321 test string that md5_host hashes without an argument.
for dir in with-cmake-package with-pkg-config by-hand; do
    digest=$("$work/$dir/md5_host")
    [ "$digest" = 57edf4a22be3c955ac49da2e2107b67a ] || fail "$dir/md5_host printed '$digest'"
done

# A cloud-drive login loads the label scanner from the installed library's
# folder.
cp "$labelstub" "$prefix/lib/libLumoToolX86.so"
password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
kem_start_fileserver "$fileserver" --mode 1 --user "alice:$password" --user "bob:$password"
url=$kem_url ca=$kem_ca
for dir in with-cmake-package with-pkg-config; do
    mkdir -p "$work/logs-$dir"
    "$work/$dir/demo_host" "$work/logs-$dir" "$url" "$ca" alice "$password" >"$work/$dir.out" 2>&1 ||
        { cat "$work/$dir.out" >&2; fail "$dir/demo_host failed"; }
done
# The C host and the Python host of the JSON service make their tours in
# bob's drive.
bob=$(kem_user_id bob)
mkdir -p "$work/logs-c" "$work/logs-py" "$work/py-cwd"
KEM_PASSWORD=$password "$work/by-hand/c_host" "$work/logs-c" "$url" "$ca" bob - "$bob" >"$work/c_host.out" 2>&1 ||
    { cat "$work/c_host.out" >&2; fail "c_host failed"; }
(cd "$work/py-cwd" && KEM_PASSWORD=$password "$python" "$examples/service_host.py" \
    --library "$prefix/lib/libkem_offlinefile.so.1" "$work/logs-py" "$url" "$ca" bob - "$bob") \
    >"$work/service_host.out" 2>&1 || { cat "$work/service_host.out" >&2; fail "service_host.py failed"; }
echo "the installed library builds and runs in C, C++ and Python hosts, with its CMake package and with pkg-config"
