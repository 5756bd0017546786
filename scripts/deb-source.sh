#!/usr/bin/env bash
# Debian source packages for the libraries that the builds must compile
# themselves (Mini-XML with AddressSanitizer, the MIPS sysroots), at the
# versions installed on this machine.
#
#   scripts/deb-source.sh version <binary package>
#       prints "<source package>=<version>" of the installed binary package;
#       fails when it is not installed (scripts/install-deps.sh installs it)
#   scripts/deb-source.sh fetch <folder> <source>=<version>...
#       downloads those exact versions into <folder>/src and unpacks each
#       into <folder>/src/<source>-<upstream version>; prints the folders
#   scripts/deb-source.sh download <folder> <source>=<version>...
#       downloads only (the .dsc and its files stay in <folder>/src)
#
# The sources come through a private apt configuration in <folder>/apt: a
# deb-src entry for every enabled Debian archive of the machine's apt
# sources (one-line and deb822 files, with their suites, components and
# keys), its own lists, state and cache.  Nothing of the machine's apt
# set-up changes.
set -euo pipefail

die() { echo "deb-source: $*" >&2; exit 1; }

installed_source() {  # binary package
  local line
  line=$(dpkg-query -W -f='${db:Status-Abbrev} ${source:Package}=${source:Version}\n' "$1" 2>/dev/null) ||
    die "$1 is not installed (scripts/install-deps.sh installs it)"
  case $line in
    ii*) echo "${line##* }" ;;
    *) die "$1 is not installed (scripts/install-deps.sh installs it)" ;;
  esac
}

# One-line entries "deb [options] uri suite components" become deb-src;
# deb822 stanzas keep every field but offer their sources.
write_source_entries() {  # apt folder
  local apt=$1 file
  mkdir -p "$apt/sources.list.d"
  : > "$apt/sources.list"
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed -n -E 's/^[[:space:]]*deb[[:space:]]+(.*debian.*)$/deb-src \1/p' "$file" >> "$apt/sources.list"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk -v RS= -v ORS='\n\n' '/URIs:[^\n]*debian/ && /Types:[^\n]*deb/' "$file" |
      sed -E 's/^Types:.*/Types: deb-src/' > "$apt/sources.list.d/$(basename "$file")"
  done
  grep -qs -e '^deb-src' -e '^Types: deb-src' "$apt/sources.list" "$apt"/sources.list.d/* ||
    die "no Debian archive found in the machine's apt sources"
}

apt_options() {  # apt folder
  local apt=$1
  printf '%s\n' -o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/sources.list.d" \
    -o "Dir::State=$apt/state" -o "Dir::State::Lists=$apt/lists" \
    -o "Dir::State::status=/var/lib/dpkg/status" -o "Dir::Cache=$apt/cache" \
    -o Debug::NoLocking=1 -o "APT::Sandbox::User=$(id -un)" -qq
}

download() {  # folder, source=version...
  local folder=$1 apt=$1/apt
  shift
  mkdir -p "$apt"/lists/partial "$apt"/cache/archives/partial "$apt"/state "$folder/src"
  write_source_entries "$apt"
  local options
  mapfile -t options < <(apt_options "$apt")
  apt-get "${options[@]}" update > "$apt/update.log" 2>&1 || { cat "$apt/update.log" >&2; exit 1; }
  (cd "$folder/src" && apt-get "${options[@]}" source --download-only "$@") > "$apt/source.log" 2>&1 ||
    { cat "$apt/source.log" >&2; die "could not download $*"; }
}

unpack() {  # folder, source=version...
  local folder=$1 request name version upstream dsc
  shift
  for request in "$@"; do
    name=${request%%=*} version=${request#*=}
    upstream=${version#*:} upstream=${upstream%-*}
    dsc=$(ls "$folder/src/${name}_${version#*:}.dsc" 2>/dev/null) || die "no $name $version downloaded"
    rm -rf "$folder/src/$name-$upstream"
    (cd "$folder/src" && dpkg-source --no-check -x "$(basename "$dsc")" "$name-$upstream" > /dev/null)
    echo "$folder/src/$name-$upstream"
  done
}

case ${1:-} in
  version) [ $# = 2 ] || die "usage: $0 version <binary package>"; installed_source "$2" ;;
  fetch|download)
    [ $# -ge 3 ] || die "usage: $0 $1 <folder> <source>=<version>..."
    command=$1 folder=$(realpath -m "$2")
    shift 2
    for request in "$@"; do
      case $request in *=?*) ;; *) die "$request: a version is required (<source>=<version>)" ;; esac
    done
    download "$folder" "$@"
    if [ "$command" = fetch ]; then unpack "$folder" "$@"; fi
    ;;
  *) die "usage: $0 version|fetch|download ..." ;;
esac
