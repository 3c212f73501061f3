#!/bin/sh
# scripts/setup's choice of the narrow font's package, against apt's own answers in worlds of
# this test's own: apt's state, lists and a local archive in a directory of its own
# (APT_CONFIG), dpkg's database a copy of this machine's without the fonts (DPKG_ADMINDIR).
# apt-get reads the test's lists when asked to update and only notes an install; sudo just
# runs what it is given. Nothing of the machine's apt or dpkg is written.
#
#     test_setup_font.sh SOURCE_DIR
set -eu
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/envoi-setup-font.XXXXXX")
trap 'rm -rf "$work"' EXIT
# apt's download sandbox (the _apt user) reads the archive.
chmod 755 "$work"

fake="$work/bin"
mkdir -p "$fake" "$work/dpkg"
# shellcheck disable=SC2016
printf '%s\n' '#!/bin/sh' \
  'case "$1" in' \
  '  update) exec /usr/bin/apt-get "$@" ;;' \
  "  install) echo \"\$*\" >>'$work/asked' ;;" \
  '  *) exit 1 ;;' \
  'esac' >"$fake/apt-get"
printf '%s\n' '#!/bin/sh' 'exec "$@"' >"$fake/sudo"
chmod +x "$fake/apt-get" "$fake/sudo"
# dpkg sees this machine's packages, the fonts taken out: setup asks for one of them.
awk -v RS= -v ORS='\n\n' '!/^Package: fonts-liberation(-sans-narrow)?\n/' /var/lib/dpkg/status >"$work/dpkg/status"

# A world: the packages its archive offers (name=version ...), and whether its lists have
# been read before setup runs.
world() {
  w="$work/$1"
  mkdir -p "$w/archive" "$w/lists/partial" "$w/cache/archives/partial" "$w/parts" "$w/sources.list.d"
  for p in $2; do
    printf 'Package: %s\nVersion: %s\nArchitecture: all\nFilename: %s.deb\nSize: 1\nSHA256: %s\nDescription: a font\n\n' \
      "${p%=*}" "${p#*=}" "${p%=*}" "$(printf x | sha256sum | cut -d' ' -f1)"
  done >"$w/archive/Packages"
  {
    printf 'Origin: envoi-test\nLabel: envoi-test\nSuite: test\nCodename: test\nSHA256:\n'
    printf ' %s %s Packages\n' "$(sha256sum <"$w/archive/Packages" | cut -d' ' -f1)" "$(wc -c <"$w/archive/Packages")"
  } >"$w/archive/Release"
  echo "deb [trusted=yes] file:$w/archive ./" >"$w/sources.list"
  # What mk-build-deps leaves installed: a package that depends on the name of Debian 13's
  # font package, whatever the release.
  printf '%s\n' 'Package: envoi-build-deps' 'Status: install ok installed' 'Version: 1.0' \
    'Architecture: all' 'Depends: fonts-liberation-sans-narrow | fonts-liberation (<< 1:2)' \
    'Description: build-dependencies for envoi' >"$w/status"
  printf '%s\n' "Dir::State \"$w\";" "Dir::State::status \"$w/status\";" "Dir::State::Lists \"$w/lists\";" \
    "Dir::Cache \"$w/cache\";" "Dir::Etc::SourceList \"$w/sources.list\";" \
    "Dir::Etc::SourceParts \"$w/sources.list.d\";" "Dir::Etc::Parts \"$w/parts\";" \
    "Dir::Etc::Preferences \"$w/preferences\";" "Dir::Etc::PreferencesParts \"$w/parts\";" >"$w/apt.conf"
  if [ "$3" = read ]; then
    APT_CONFIG="$w/apt.conf" /usr/bin/apt-get update -qq >"$w/update.log" 2>&1 || { cat "$w/update.log"; exit 1; }
  fi
}

failed=0
# case, what the archive offers, lists read beforehand, the languages apt speaks (apt's
# own translations: its English is only C's), the font package setup must ask for
while IFS='|' read -r case offered lists languages expected; do
  world "$(echo "$case" | tr ' ,' '__')" "$offered" "$lists"
  rm -f "$work/asked"
  if ! APT_CONFIG="$w/apt.conf" DPKG_ADMINDIR="$work/dpkg" PATH="$fake:$PATH" TMPDIR="$work" \
       LC_ALL=C.UTF-8 LANGUAGE="$languages" "$source_dir/scripts/setup" >"$w/out" 2>&1; then
    echo "FAIL: $case: setup failed:"
    cat "$w/out"
    failed=1
    continue
  fi
  asked=$(tr ' ' '\n' <"$work/asked" 2>/dev/null | grep '^fonts-liberation' | tr '\n' ' ' | sed 's/ $//' || true)
  if [ "$asked" = "$expected" ]; then
    echo "ok: $case: $asked"
  else
    echo "FAIL: $case: setup asked for '$asked', not '$expected'"
    failed=1
  fi
done <<EOF
Debian 12, after mk-build-deps|fonts-liberation=1:1.07.4-11|read||fonts-liberation
Debian 13|fonts-liberation=1:2.1.5-3 fonts-liberation-sans-narrow=1:2.1.5-3|read||fonts-liberation-sans-narrow
Debian 13, its lists not read yet|fonts-liberation=1:2.1.5-3 fonts-liberation-sans-narrow=1:2.1.5-3|unread||fonts-liberation-sans-narrow
Debian 13, apt speaking German|fonts-liberation=1:2.1.5-3 fonts-liberation-sans-narrow=1:2.1.5-3|read|de|fonts-liberation-sans-narrow
EOF
exit "$failed"
