#!/bin/sh
# scripts/qt-windows names its cache directory after its own recipe, whatever path it is
# called by: by its absolute path, from scripts/ as ./qt-windows, from elsewhere by a
# relative path, through sh. A change to the script gives another directory. And it asks
# apt for the source package's version, which a binary-only rebuild (+bN) of the host's
# Qt does not share. Runs on a copy of the recipe's files with a cache of its own, and
# builds nothing (--prefix; apt is stopped at the source's download).
#
#     test_qt_windows_script.sh SOURCE_DIR
set -eu
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/envoi-qt-script.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache"

copy="$work/tree"
mkdir -p "$copy/scripts" "$copy/cmake" "$copy/packaging/windows" "$copy/elsewhere"
cp "$source_dir/scripts/qt-windows" "$copy/scripts/"
cp "$source_dir/cmake/mingw-w64-x86_64.cmake" "$copy/cmake/"
cp "$source_dir/packaging/windows/qt_attributions.py" "$copy/packaging/windows/"

failed=0
check() {
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1: '$2', expected '$3'"
    failed=1
  else
    echo "ok: $1: $2"
  fi
}

absolute=$("$copy/scripts/qt-windows" --prefix)
case "$absolute" in
  "$XDG_CACHE_HOME"/envoi/qt-*-win64-????????????) echo "ok: by its absolute path: $absolute" ;;
  *) echo "FAIL: by its absolute path: '$absolute'"; failed=1 ;;
esac
check "from scripts/ as ./qt-windows" "$(cd "$copy/scripts" && ./qt-windows --prefix)" "$absolute"
check "from another directory" "$(cd "$copy/elsewhere" && ../scripts/qt-windows --prefix)" "$absolute"
check "through sh" "$(cd "$copy/scripts" && sh qt-windows --prefix)" "$absolute"
if [ -e "$XDG_CACHE_HOME/envoi" ]; then
  echo "FAIL: --prefix made $XDG_CACHE_HOME/envoi"
  failed=1
fi

# The host's Qt as a binary-only rebuild installs it (this machine has none), and an apt
# that notes what source it was asked for and fetches nothing.
fake="$work/bin"
mkdir "$fake"
printf '%s\n' '#!/bin/sh' \
  'case "$*" in' \
  "  *'\${source:Version}'*qt6-base-dev-tools*) printf 6.4.2+dfsg-10 ;;" \
  "  *'\${Version}'*qt6-base-dev-tools*) printf 6.4.2+dfsg-10+b1 ;;" \
  '  *) exec /usr/bin/dpkg-query "$@" ;;' \
  'esac' >"$fake/dpkg-query"
printf '%s\n' '#!/bin/sh' \
  'for a; do' \
  "  if [ \"\$a\" = source ]; then echo \"\$*\" >'$work/asked'; exit 1; fi" \
  'done' >"$fake/apt-get"
chmod +x "$fake/dpkg-query" "$fake/apt-get"
if PATH="$fake:$PATH" "$copy/scripts/qt-windows" >"$work/out" 2>&1; then
  echo "FAIL: it went on without a source"
  failed=1
fi
asked=$(cat "$work/asked" 2>/dev/null || true)
case "$asked" in
  *" qt6-base=6.4.2+dfsg-10") echo "ok: a +b1 Qt fetches the source qt6-base=6.4.2+dfsg-10" ;;
  *) echo "FAIL: apt source was asked: '$asked'"; cat "$work/out"; failed=1 ;;
esac

# The script is part of the recipe: another text, another directory (called by a
# relative path, where a hash of nothing would give the same).
echo "# another recipe" >>"$copy/scripts/qt-windows"
changed=$(cd "$copy/scripts" && ./qt-windows --prefix)
if [ "$changed" = "$absolute" ]; then
  echo "FAIL: a changed script keeps $absolute"
  failed=1
else
  echo "ok: a changed script: $changed"
fi
check "the changed script by its absolute path" "$("$copy/scripts/qt-windows" --prefix)" "$changed"
exit $failed
