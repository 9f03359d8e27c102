#!/bin/bash
# Builds the Debian package with CPack from the built tree into OUT_DIR and
# checks its control fields, its contents and lintian's verdict.
#   deb_test.sh BUILD_DIR OUT_DIR   (OUT_DIR is emptied first)
set -uo pipefail
build=$1
out_dir=$2
here=$(dirname "$(realpath "$0")")
# shellcheck source=SCRIPTDIR/../tools/check.sh
source "$here/../tools/check.sh"

rm -rf "$out_dir"
mkdir -p "$out_dir"
start=$(date +%s%N)
cpack --config "$build/CPackConfig.cmake" -B "$out_dir" >"$work/cpack.log" 2>&1 ||
    fail "cpack: $(cat "$work/cpack.log")"
echo "[ figure ] cpack: $((($(date +%s%N) - start) / 1000000)) ms"
deb=$out_dir/quorvel_2.0.12_$(dpkg --print-architecture).deb
if [[ ! -f $deb ]]; then
    fail "no $deb: $(ls "$out_dir")"
    finish
fi

# Control fields.
field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == quorvel ]] || fail "Package: $(field Package)"
[[ $(field Version) == 2.0.12 ]] || fail "Version: $(field Version)"
[[ $(field Section) == net ]] || fail "Section: $(field Section)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
description=$(field Description)
[[ $(head -n 1 <<<"$description") == "find and set up the devices on local networks" ]] ||
    fail "Description summary: $(head -n 1 <<<"$description")"
(($(wc -l <<<"$description") >= 3)) || fail "no long description: $description"
# Depends comes from dpkg-shlibdeps: the libraries the program links.
depends=$(field Depends)
for library in libc6 libstdc++6 libtcl8.6 libtk8.6 libcurl4 libpugixml1v5; do
    tr ',' '\n' <<<"$depends" | awk '{print $1}' | grep -qxF "$library" ||
        fail "Depends lacks $library: $depends"
done
dpkg-deb --info "$deb" >"$work/info" || fail "dpkg-deb --info failed"

# Contents: the install layout under /usr, nothing else.
dpkg-deb --contents "$deb" >"$work/contents" || fail "dpkg-deb --contents failed"
while read -r path arrow target; do
    [[ -z $path || $path == \#* ]] && continue
    if [[ $arrow == "->" ]]; then
        grep -qE "^l.* \./usr/$path -> $target\$" "$work/contents" || fail "package lacks link /usr/$path"
    else
        grep -qE "^-.* \./usr/$path\$" "$work/contents" || fail "package lacks /usr/$path"
    fi
done <"$here/installed-files.txt"
awk '{print $6}' "$work/contents" | grep -v '^\./usr/' && fail "files outside /usr"
grep -E '^-.* root/root .*/usr/lib/quorvel/quorvel$' "$work/contents" | grep -q '^-rwxr-xr-x' ||
    fail "program not executable or not owned by root"

# lintian: no error and no warning (its informational notes are read by hand).
start=$(date +%s%N)
lintian --fail-on error,warning "$deb" >"$work/lintian" 2>&1 || fail "lintian: $(cat "$work/lintian")"
echo "[ figure ] lintian: $((($(date +%s%N) - start) / 1000000)) ms"
grep -E "^[EW]: " "$work/lintian" && fail "lintian findings above"

finish
