#!/usr/bin/env bash
# Cross-builds the C libraries the Windows programs link statically, from Debian 12's source
# packages with Debian's patches: libcurl (Schannel, HTTP only), libarchive (CNG, zlib) and
# nettle (SHA-256 and Ed25519 for signed releases; mini-gmp, so no GMP).
#
#   scripts/win-deps.sh [OUT_DIR]          (default: <repo>/build/win-deps)
#
# Result: OUT_DIR/<arch>/{include,lib,lib/cmake} for x86_64 and i686, and OUT_DIR/<arch>.ready
# once an architecture is complete. What is already built is reused: each library of each
# architecture has a stamp holding its source version and the options it was built with, and
# anything that changes either is rebuilt. Sources are fetched once (apt-get source through
# a deb-src list of our own under OUT_DIR/apt; the machine's apt configuration is not read).
# A complete architecture is also kept in the user's cache folder, so that a checkout elsewhere
# on the machine takes it from there when the stamps are the same (and checks the libraries
# again) instead of building it again.
#
# Environment: KELRA_WIN_ARCHES (default "x86_64 i686", built in that order; curl and
#              libarchive side by side, logs OUT_DIR/win-deps-<library>.log),
#              KELRA_JOBS (default 2), KELRA_SLOT (a command prefix every compile step runs
#              under, e.g. a machine-wide build-slot wrapper; default none),
#              KELRA_WIN_DEPS_CACHE (default ${XDG_CACHE_HOME:-~/.cache}/kelra/win-deps; "none"
#              keeps nothing there).
set -euo pipefail

readonly kCurlUpstream=7.88.1
readonly kLibarchiveUpstream=3.6.2
readonly kNettleUpstream=3.8.1

self=$(realpath "${BASH_SOURCE[0]}")
repo=$(cd "$(dirname "$self")/.." && pwd)
out=${1:-$repo/build/win-deps}
mkdir -p "$out"
out=$(cd "$out" && pwd -P)
arches=${KELRA_WIN_ARCHES:-x86_64 i686}
jobs=${KELRA_JOBS:-2}
read -r -a slot <<<"${KELRA_SLOT:-}"
log=$out/win-deps.log
: >"$log"
cache=${KELRA_WIN_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kelra/win-deps}

# One line per step on the terminal, once it has ended (the two libraries build side by side),
# everything else in the log. The step runs as a background job so that `set -e` still holds
# inside it.
step() {
  local label=$1 t0=$SECONDS rc=0
  shift
  echo "=== $label" >>"$log"
  "$@" >>"$log" 2>&1 &
  wait $! || rc=$?
  if [ $rc -ne 0 ]; then
    printf 'win-deps: %-50s FAILED\n' "$label"
    tail -n 40 "$log" >&2
    echo "win-deps: the whole log is $log" >&2
    exit $rc
  fi
  printf 'win-deps: %-50s done (%d s)\n' "$label" $((SECONDS - t0))
}
say() { printf 'win-deps: %-50s %s\n' "$1" "$2"; }

# --- sources ---------------------------------------------------------------------------------

apt_dir=$out/apt
apt_run() {
  APT_CONFIG=$apt_dir/apt.conf "$1" \
    -o Dir::Etc::SourceList="$apt_dir/sources.list" \
    -o Dir::Etc::SourceParts="$apt_dir/sources.list.d" \
    -o Dir::State::Lists="$apt_dir/lists" \
    -o Dir::Cache="$apt_dir/cache" "${@:2}"
}

apt_setup() {
  mkdir -p "$apt_dir"/{sources.list.d,apt.conf.d,trusted.gpg.d,preferences.d,state,lists/partial}
  mkdir -p "$apt_dir"/cache/archives/partial
  local key=/usr/share/keyrings/debian-archive-keyring.gpg
  cat >"$apt_dir/sources.list" <<EOF
deb-src [signed-by=$key] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$key] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=$key] http://deb.debian.org/debian-security bookworm-security main
EOF
  # APT_CONFIG is read before anything else, so the machine's apt.conf.d, preferences and
  # trusted keys are never consulted. Downloads run as the calling user (no _apt sandbox:
  # that user could not write into the caller's folders).
  cat >"$apt_dir/apt.conf" <<EOF
Dir::Etc::Main "/dev/null";
Dir::Etc::Parts "$apt_dir/apt.conf.d";
Dir::Etc::Preferences "/dev/null";
Dir::Etc::PreferencesParts "$apt_dir/preferences.d";
Dir::Etc::Trusted "/dev/null";
Dir::Etc::TrustedParts "$apt_dir/trusted.gpg.d";
Dir::State "$apt_dir/state";
APT::Sandbox::User "$(id -un)";
EOF
}


# fetch <source package> <upstream version>: unpacks Debian's source (patches applied) into
# OUT_DIR/src/<package> once; the Debian version is kept in <package>.version.
fetch() {
  local pkg=$1 upstream=$2 dl=$out/src/$pkg.download
  rm -rf "$dl" "$out/src/$pkg" "$out/src/$pkg.version"
  mkdir -p "$dl"
  (cd "$dl" && apt_run apt-get -q source --download-only "$pkg")
  local dsc version
  dsc=$(ls "$dl"/"${pkg}"_*.dsc)
  version=$(sed -n 's/^Version: //p' "$dsc")
  local got=${version#*:}
  got=${got%-*}
  if [ "$got" != "$upstream" ]; then
    echo "ERROR: Debian's $pkg source is $version; this script is pinned to upstream $upstream" >&2
    echo "ERROR: (the version Debian 12 ships). Update the pin and check the build options." >&2
    return 1
  fi
  dpkg-source -x "$dsc" "$out/src/$pkg"
  echo "$version" >"$out/src/$pkg.version"
  rm -rf "$dl"
}

source_ready() { [ -s "$out/src/$1.version" ] && [ -d "$out/src/$1" ]; }

# --- builds ----------------------------------------------------------------------------------

triple_of() { echo "$1-w64-mingw32"; }

# The toolchain of these builds: the compilers the project's own toolchain files name, and
# configure-time run checks that never execute anything. libarchive's only one asks whether
# zlib was built with ZLIB_WINAPI, which Debian's is not, and a 32-bit program could not run
# under wine64 anyway (CMake 3.25 crashes at such a check unless some emulator is named).
toolchain_text() {
  local arch=$1 triple
  triple=$(triple_of "$arch")
  cat <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR $arch)
set(CMAKE_C_COMPILER $triple-gcc-posix)
set(CMAKE_CXX_COMPILER $triple-g++-posix)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triple)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR $(command -v false))
EOF
}

curl_options() {
  local prefix=$1
  echo -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_ENABLE_SSL=ON -DCURL_USE_SCHANNEL=ON -DCURL_WINDOWS_SSPI=ON \
    -DCURL_USE_OPENSSL=OFF -DCURL_USE_MBEDTLS=OFF -DCURL_USE_BEARSSL=OFF \
    -DCURL_USE_NSS=OFF -DCURL_USE_WOLFSSL=OFF \
    -DHTTP_ONLY=ON -DENABLE_UNIX_SOCKETS=OFF -DENABLE_ARES=OFF \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    -DCMAKE_INSTALL_PREFIX="$prefix"
}

libarchive_options() {
  local triple=$1 compat=$2
  # libarchive looks for "Bcrypt.h", mingw ships "bcrypt.h": without it the CNG code (ZIP AES,
  # PBKDF2) silently drops out. A one-line Bcrypt.h that includes the real one lets the check
  # pass (presetting HAVE_BCRYPT_H instead puts the missing name into every later header check,
  # and wincrypt.h and winioctl.h then count as missing). WIN7: BCryptDeriveKeyPBKDF2 is
  # Windows 7's. No regular expressions: only the programs we do not build use them.
  echo -DCMAKE_C_FLAGS=-I"$compat" -DENABLE_CNG=ON -DWINDOWS_VERSION=WIN7 -DPOSIX_REGEX_LIB=NONE \
    -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF \
    -DENABLE_ZLIB=ON -DZLIB_INCLUDE_DIR=/usr/$triple/include \
    -DZLIB_LIBRARY=/usr/$triple/lib/libz.a \
    -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LZMA=OFF \
    -DENABLE_ZSTD=OFF -DENABLE_BZip2=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF \
    -DENABLE_PCREPOSIX=OFF -DENABLE_LIBGCC=OFF -DENABLE_ICONV=OFF \
    -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_XATTR=OFF -DENABLE_ACL=OFF \
    -DENABLE_TEST=OFF -DENABLE_COVERAGE=OFF -DENABLE_WERROR=OFF -DENABLE_INSTALL=OFF
}

# What a stamp holds: anything that, changed, must rebuild the library. The output folder is
# written as OUT, so that a stamp says the same wherever the checkout is.
stamp_text() {
  local pkg=$1 arch=$2 options=$3
  echo "source=$(cat "$out/src/$pkg.version")"
  echo "options=${options//"$out"/OUT}"
  echo "compiler=$("$(triple_of "$arch")-gcc-posix" -dumpfullversion)"
  echo "toolchain=$(toolchain_text "$arch" | sha256sum | cut -c1-16)"
  echo "script=$(sed -n "/^${pkg}_options()/,/^}/p;/^install_${pkg}()/,/^}/p;/^check_${pkg}()/,/^}/p" \
    "$self" | sha256sum | cut -c1-16)"
}

# stamp_matches <stamp file> <expected text>; a stamp written before the folder was left out
# of it still matches in its own folder.
stamp_matches() {
  [ -f "$1" ] && [ "$(sed "s|$out|OUT|g" "$1")" = "$2" ]
}

configure() {
  local srcdir=$1 bld=$2 arch=$3
  shift 3
  rm -rf "$bld"
  mkdir -p "$bld"
  toolchain_text "$arch" >"$bld/toolchain.cmake"
  cmake -S "$srcdir" -B "$bld" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$bld/toolchain.cmake" -DCMAKE_C_COMPILER_LAUNCHER=ccache "$@"
}

compile() { "${slot[@]}" cmake --build "$1" -j"$jobs" "${@:2}"; }

# libarchive installs only its shared library and programs through CMake; the static library,
# its two headers and a CMake package file that names what it links are placed by hand.
install_libarchive() {
  local bld=$1 prefix=$2 srcdir=$3 triple=$4 version=$5
  mkdir -p "$prefix/include" "$prefix/lib/cmake/LibArchive"
  cp "$srcdir/libarchive/archive.h" "$srcdir/libarchive/archive_entry.h" "$prefix/include/"
  cp "$bld/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a"
  cat >"$prefix/lib/cmake/LibArchive/LibArchiveConfig.cmake" <<EOF
# Written by scripts/win-deps.sh: libarchive $version for $triple, static, with CNG and zlib.
get_filename_component(_kelra_la_prefix "\${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET LibArchive::LibArchive)
  add_library(LibArchive::LibArchive STATIC IMPORTED)
  set_target_properties(LibArchive::LibArchive PROPERTIES
    IMPORTED_LOCATION "\${_kelra_la_prefix}/lib/libarchive.a"
    INTERFACE_INCLUDE_DIRECTORIES "\${_kelra_la_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC
    INTERFACE_LINK_LIBRARIES "/usr/$triple/lib/libz.a;bcrypt")
endif()
set(LibArchive_VERSION ${version%%-*})
unset(_kelra_la_prefix)
EOF
  cat >"$prefix/lib/cmake/LibArchive/LibArchiveConfigVersion.cmake" <<EOF
set(PACKAGE_VERSION ${version%%-*})
set(PACKAGE_VERSION_COMPATIBLE TRUE)
if(PACKAGE_FIND_VERSION VERSION_EQUAL PACKAGE_VERSION)
  set(PACKAGE_VERSION_EXACT TRUE)
endif()
EOF
}

# The CNG code of libarchive's cryptor and HMAC (WinZip AES) shows as BCrypt references; the
# traditional PKWARE cipher needs no library and is always in the ZIP reader.
check_libarchive() {
  local lib=$1 triple=$2 sym symbols
  symbols=$("$triple-nm" -A "$lib")
  for sym in BCryptDeriveKeyPBKDF2 BCryptOpenAlgorithmProvider BCryptCreateHash BCryptEncrypt \
    inflateInit2_ archive_read_support_format_zip_seekable archive_read_add_passphrase; do
    if ! grep -q "$sym" <<<"$symbols"; then
      echo "ERROR: $lib does not reference $sym: ZIP decryption or zlib dropped out" >&2
      return 1
    fi
  done
}

check_curl() {
  local lib=$1/lib/libcurl.a triple=$2 symbols
  symbols=$("$triple-nm" -A "$lib")
  if ! grep -q 'Curl_ssl_schannel' <<<"$symbols"; then
    echo "ERROR: $lib was built without Schannel" >&2
    return 1
  fi
  if grep -q -E 'Curl_ssl_(openssl|gnutls|mbedtls|wolfssl|bearssl|nss)\b' <<<"$symbols"; then
    echo "ERROR: $lib has a TLS backend besides Schannel" >&2
    return 1
  fi
  [ -f "$1/include/curl/curl.h" ]
}

build_curl() {
  local arch=$1 triple prefix=$out/$arch bld=$out/build/$arch/curl srcdir=$out/src/curl
  triple=$(triple_of "$arch")
  local options stamp=$out/$arch/curl.stamp
  options=$(curl_options "$prefix")
  if stamp_matches "$stamp" "$(stamp_text curl "$arch" "$options")"; then
    say "[$arch] curl $(cat "$out/src/curl.version")" "reused"
    return
  fi
  rm -f "$stamp"
  # shellcheck disable=SC2086 # options are words
  step "[$arch] curl: configure" configure "$srcdir" "$bld" "$arch" $options
  step "[$arch] curl: build" compile "$bld"
  step "[$arch] curl: install" cmake --install "$bld"
  step "[$arch] curl: check Schannel" check_curl "$prefix" "$triple"
  stamp_text curl "$arch" "$options" >"$stamp"
}

build_libarchive() {
  local arch=$1 triple prefix=$out/$arch bld=$out/build/$arch/libarchive srcdir=$out/src/libarchive
  triple=$(triple_of "$arch")
  local options stamp=$out/$arch/libarchive.stamp version compat=$out/build/$arch/libarchive-compat
  options=$(libarchive_options "$triple" "$compat")
  version=$(cat "$out/src/libarchive.version")
  if stamp_matches "$stamp" "$(stamp_text libarchive "$arch" "$options")"; then
    say "[$arch] libarchive $version" "reused"
    return
  fi
  rm -f "$stamp"
  mkdir -p "$compat"
  echo '#include <bcrypt.h>' >"$compat/Bcrypt.h"
  # shellcheck disable=SC2086
  step "[$arch] libarchive: configure" configure "$srcdir" "$bld" "$arch" $options
  step "[$arch] libarchive: build" compile "$bld" --target archive_static
  step "[$arch] libarchive: install" install_libarchive "$bld" "$prefix" "$srcdir" "$triple" "$version"
  step "[$arch] libarchive: check CNG, zlib, ZIP crypto" check_libarchive "$prefix/lib/libarchive.a" "$triple"
  stamp_text libarchive "$arch" "$options" >"$stamp"
}

# nettle builds with its own autotools, out of tree; mini-gmp stands in for GMP (only hogweed's
# public-key code needs it, and Ed25519 verification is not the hot path).
nettle_options() {
  echo "--host=$1 --disable-shared --enable-static --enable-mini-gmp --disable-documentation"
}

build_nettle() {
  local arch=$1 triple prefix=$out/$arch bld=$out/build/$arch/nettle srcdir=$out/src/nettle
  triple=$(triple_of "$arch")
  local options stamp=$out/$arch/nettle.stamp cc_launcher=
  options=$(nettle_options "$triple")
  # A fresh clone compiles nettle again: ccache makes that cheap, as it does for the others.
  if command -v ccache >/dev/null; then cc_launcher="ccache "; fi
  if stamp_matches "$stamp" "$(stamp_text nettle "$arch" "$options")"; then
    say "[$arch] nettle $(cat "$out/src/nettle.version")" "reused"
    return 0
  fi
  rm -f "$stamp"
  rm -rf "$bld"
  mkdir -p "$bld" "$prefix"
  # Debian's patches leave configure.ac newer than what autotools made from it; make would then
  # want autoheader (not installed) to remake config.h.in, so the made files are dated after it.
  touch "$srcdir/aclocal.m4"
  touch "$srcdir/configure" "$srcdir/stamp-h.in"
  touch "$srcdir/config.h.in"
  # shellcheck disable=SC2086 # options are words
  step "[$arch] nettle: configure" bash -c 'cd "$1" && shift && "$@"' _ "$bld" \
    "$srcdir/configure" CC="$cc_launcher$triple-gcc-posix" --prefix="$prefix" --libdir="$prefix/lib" $options
  step "[$arch] nettle: build" "${slot[@]}" make -C "$bld" -j"$jobs" libnettle.a libhogweed.a
  step "[$arch] nettle: install" make -C "$bld" install-headers install-static
  step "[$arch] nettle: check Ed25519 and SHA-256" check_nettle "$prefix/lib" "$triple"
  stamp_text nettle "$arch" "$options" >"$stamp"
}

check_nettle() {
  "$2-nm" "$1/libhogweed.a" | grep ' T _\?nettle_ed25519_sha512_verify$' >/dev/null
  "$2-nm" "$1/libnettle.a" | grep ' T _\?nettle_sha256_digest$' >/dev/null
}

# --- the cache in the user's folder ---------------------------------------------------------

expected_stamp() { # <library> <arch>
  local lib=$1 arch=$2 triple options
  triple=$(triple_of "$arch")
  case $lib in
  curl) options=$(curl_options "$out/$arch") ;;
  libarchive) options=$(libarchive_options "$triple" "$out/build/$arch/libarchive-compat") ;;
  nettle) options=$(nettle_options "$triple") ;;
  esac
  stamp_text "$lib" "$arch" "$options"
}

stamps_match() { # <folder holding the stamps> <arch>
  local lib
  for lib in curl libarchive nettle; do
    stamp_matches "$1/$lib.stamp" "$(expected_stamp "$lib" "$2")" || return 1
  done
}

check_arch() { # <prefix> <arch>
  local triple
  triple=$(triple_of "$2")
  check_curl "$1" "$triple" && check_libarchive "$1/lib/libarchive.a" "$triple" &&
    check_nettle "$1/lib" "$triple"
}

# A cached architecture replaces an incomplete one here only when its stamps are the ones this
# checkout would write, and its libraries pass the same checks as a fresh build.
restore_arch() {
  local arch=$1 tmp
  [ "$cache" != none ] && [ -d "$cache/$arch" ] || return 0
  stamps_match "$out/$arch" "$arch" && return 0
  stamps_match "$cache/$arch" "$arch" || return 0
  tmp=$out/$arch.restoring
  rm -rf "$tmp"
  cp -a "$cache/$arch" "$tmp"
  if ! check_arch "$tmp" "$arch" >>"$log" 2>&1; then
    say "[$arch] cached libraries" "failed their checks; building"
    rm -rf "$tmp"
    return 0
  fi
  rm -rf "$out/$arch"
  mv "$tmp" "$out/$arch"
  say "[$arch] libraries" "taken from $cache/$arch"
}

# Kept whole or not at all: a copy that was cut short is never found under the final name.
save_arch() {
  local arch=$1 tmp
  [ "$cache" != none ] || return 0
  stamps_match "$cache/$arch" "$arch" 2>/dev/null && return 0
  mkdir -p "$cache"
  tmp=$(mktemp -d "$cache/.$arch.XXXXXX")
  cp -a "$out/$arch/." "$tmp/"
  for lib in curl libarchive nettle; do
    sed "s|$out|OUT|g" "$out/$arch/$lib.stamp" >"$tmp/$lib.stamp"
  done
  rm -rf "$cache/$arch.old"
  [ ! -d "$cache/$arch" ] || mv "$cache/$arch" "$cache/$arch.old"
  mv "$tmp" "$cache/$arch"
  rm -rf "$cache/$arch.old"
}

# --- main ------------------------------------------------------------------------------------

echo "win-deps: into $out (log: $log)"
apt_setup
updated=false
for pkg in curl:$kCurlUpstream libarchive:$kLibarchiveUpstream nettle:$kNettleUpstream; do
  name=${pkg%%:*}
  upstream=${pkg#*:}
  if source_ready "$name" && [ "$(sed 's/^[0-9]*://; s/-[^-]*$//' "$out/src/$name.version")" = "$upstream" ]; then
    say "$name source $(cat "$out/src/$name.version")" "reused"
  else
    if ! $updated; then
      step "deb-src lists (apt-get update)" apt_run apt-get -q update
      updated=true
    fi
    step "$name source (apt-get source, Debian patches)" fetch "$name" "$upstream"
  fi
done

# CMake's configure checks run one compiler at a time and make up most of the cost, so the two
# libraries are built side by side, each with its own log.
for arch in $arches; do
  rm -f "$out/$arch.ready"
  restore_arch "$arch"
done
track() {
  local lib arch
  for lib; do
    log=$out/win-deps-$lib.log
    : >"$log"
    for arch in $arches; do "build_$lib" "$arch"; done
  done
}
track curl nettle &
curl_track=$!
track libarchive &
libarchive_track=$!
failed=0
wait $curl_track || failed=1
wait $libarchive_track || failed=1
[ $failed -eq 0 ] || exit 1
for arch in $arches; do
  save_arch "$arch"
  touch "$out/$arch.ready"
  say "[$arch] ready" "$out/$arch"
done
