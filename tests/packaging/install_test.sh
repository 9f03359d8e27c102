#!/bin/bash
# Installs the built tree into a temporary prefix (and once more through
# DESTDIR) and checks what a desktop and its software centre read from it:
# the files, the validators' verdicts on the menu entry and the metadata, the
# manual page, and the program started through bin/ from elsewhere.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1
source=$2
here=$(dirname "$(realpath "$0")")
# shellcheck source=SCRIPTDIR/../tools/check.sh
source "$here/../tools/check.sh"

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || fail "install: $(cat "$work/install.log")"

# check_layout ROOT: every listed path is there, links point where listed.
check_layout() {
    local root=$1 path arrow target
    while read -r path arrow target; do
        [[ -z $path || $path == \#* ]] && continue
        if [[ $arrow == "->" ]]; then
            [[ -L $root/$path && $(readlink "$root/$path") == "$target" ]] ||
                fail "$root/$path is not a link to $target"
            [[ -e $root/$path ]] || fail "$root/$path leads nowhere"
        else
            [[ -f $root/$path ]] || fail "$root/$path missing"
        fi
    done <"$here/installed-files.txt"
}
check_layout "$prefix"

for size in 16 24 32 48 64 128 256; do
    file -b "$prefix/share/icons/hicolor/${size}x$size/apps/quorvel.png" |
        grep -q "^PNG image data, $size x $size," || fail "icon ${size}x$size is not a PNG of that size"
done
grep -q "<svg " "$prefix/share/icons/hicolor/scalable/apps/quorvel.svg" || fail "scalable icon is not SVG"

# The validators: no error, warning or hint of any kind.
desktop=$prefix/share/applications/quorvel.desktop
metainfo=$prefix/share/metainfo/io.github.quorvel.Quorvel.metainfo.xml
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate failed"
[[ -z $out ]] || fail "desktop-file-validate: $out"
for check in validate validate-tree; do
    target=$metainfo
    [[ $check == validate-tree ]] && target=$prefix
    out=$(appstreamcli $check --no-net "$target" 2>&1) || fail "appstreamcli $check: $out"
    grep -q "Validation was successful" <<<"$out" || fail "appstreamcli $check: $out"
    grep -qE "^[EWI]:" <<<"$out" && fail "appstreamcli $check: $out"
done

# The entry, the metadata and the program agree with each other.
version=$(cd / && "$prefix/bin/quorvel" --version)
[[ $version == "quorvel 2.0.12" ]] || fail "bin/quorvel --version from /: $version"
grep -q "<release version=\"${version#quorvel }\" date=\"[0-9-]*\"" "$metainfo" ||
    fail "metadata has no release ${version#quorvel }"
exec_word=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[[ -x $prefix/bin/$exec_word ]] || fail "Exec=$exec_word is not in bin/"
[[ $(sed -n 's/^Icon=//p' "$desktop") == quorvel ]] || fail "Icon is not quorvel"
grep -q "<launchable type=\"desktop-id\">quorvel.desktop</launchable>" "$metainfo" ||
    fail "metadata does not launch quorvel.desktop"
screenshot=$(sed -n 's|.*<image>[^<]*/main/\([^<]*\)</image>.*|\1|p' "$metainfo")
if [[ -z $screenshot ]] || ! file -b "$source/$screenshot" | grep -q "^PNG image data"; then
    fail "screenshot '$screenshot' is not a PNG in the repository"
fi

# Another directory and a link of the user's own lead to the same program.
mkdir "$work/elsewhere"
ln -s "$prefix/bin/quorvel" "$work/elsewhere/q"
version=$(cd "$work/elsewhere" && ./q --version)
[[ $version == "quorvel 2.0.12" ]] || fail "through a link of one's own: $version"

# The manual page: readable by man without a groff warning, and it documents
# every option the program knows.
page=$prefix/share/man/man1/quorvel.1.gz
text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>"$work/man.err")
[[ ! -s $work/man.err ]] || fail "man: $(cat "$work/man.err")"
for word in "--help" "--version" "--scan" "--format text|json|csv" "NETWORK TRAFFIC" "M-SEARCH" \
    "NOTIFY" "port 8008" "MIPAS" "FILES" "EXIT STATUS"; do
    grep -qF -- "$word" <<<"$text" || fail "manual page does not mention '$word'"
done
for option in $("$prefix/bin/quorvel" --help | grep -oE -- '--[a-z-]+'); do
    grep -qF -- "$option" <<<"$text" || fail "manual page lacks $option"
done

# DESTDIR: everything lands under the staging root, links stay relative.
DESTDIR=$work/stage cmake --install "$build" --prefix /opt/quorvel-test >"$work/stage.log" 2>&1 ||
    fail "install with DESTDIR: $(cat "$work/stage.log")"
check_layout "$work/stage/opt/quorvel-test"
[[ -e /opt/quorvel-test ]] && fail "DESTDIR ignored: /opt/quorvel-test exists"

finish
