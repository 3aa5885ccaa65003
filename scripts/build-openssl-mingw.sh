#!/usr/bin/env bash
# Build a static libcrypto (OpenSSL 3) for MinGW from Debian's openssl source
# package, once per machine, and print its install prefix.
#
#   scripts/build-openssl-mingw.sh ARCH [WINNT]
#
#   ARCH  = x86_64 | i686
#   WINNT = the oldest Windows the library must run on, as _WIN32_WINNT:
#           0x0501 (Windows XP) for i686, 0x0502 (Windows XP x64 and Server
#           2003) for x86_64 when not given; the toolchain files pass theirs.
#           OpenSSL picks its Windows code by it: below 0x0600 its locks are
#           critical sections instead of slim reader/writer locks (Vista), and
#           its async jobs use the fibre calls that Windows XP has.
#
# On success stdout carries exactly one line: the prefix, which holds
# include/openssl/*.h and lib/libcrypto.a (plus lib/libssl.a and
# lib/pkgconfig), debian-version (the source built) and build.log.
# Everything else goes to stderr or to the build log.
#
# The result is cached in
#   ${XDG_CACHE_HOME:-$HOME/.cache}/zamkowiec/openssl-<debian-version>-<arch>-nt<winnt>
# (e.g. openssl-3.0.22-1~deb12u2-i686-nt0501), where <debian-version> is the version of openssl that this machine's apt
# currently offers (the libssl3 candidate), so a new Debian upload (e.g. a
# security update after `apt-get update`) leads to a fresh build.  When the
# cache already holds the result the script is silent and quick.
#
# The source tarball is fetched with a private apt state whose deb-src entries
# are derived from the machine's own Debian sources, so no mirror address
# lives in this repository and the system's apt configuration is untouched.
set -euo pipefail
unset CDPATH     # a cd must print nothing: stdout carries only the prefix

usage() {
    echo "usage: $0 x86_64|i686" >&2
    exit 2
}

die() {
    echo "build-openssl-mingw: error: $*" >&2
    exit 1
}

note() {
    echo "build-openssl-mingw: $*" >&2
}

[[ $# -eq 1 || $# -eq 2 ]] || usage
ARCH=$1
case "$ARCH" in
    x86_64) OSSL_TARGET=mingw64 WINNT=${2:-0x0502} ;;
    i686)   OSSL_TARGET=mingw WINNT=${2:-0x0501} ;;
    *)      usage ;;
esac
[[ $WINNT =~ ^0x0[0-9a-fA-F]{3}$ ]] || die "WINNT must look like 0x0501, not '$WINNT'"
CROSS=${ARCH}-w64-mingw32-

CACHE_ROOT=${XDG_CACHE_HOME:-$HOME/.cache}/zamkowiec
mkdir -p "$CACHE_ROOT"
CACHE_ROOT=$(cd "$CACHE_ROOT" && pwd -P)   # absolute: it ends up in the Makefile

# ---------------------------------------------------------------------------
# Cache key: the Debian version of openssl that apt offers on this machine.
#
# `apt-cache policy` costs over half a second when apt keeps no package cache
# (as in Debian's container images), so its answer is memoised together with
# a signature of the files it depends on (package lists, dpkg status, pins).
# ---------------------------------------------------------------------------
apt_state_signature() {
    local LISTS STATUS
    eval "$(apt-config shell LISTS Dir::State::lists/d STATUS Dir::State::status/f)"
    (
        shopt -s nullglob
        stat -c '%n %s %Y' "$LISTS"*Packages* "$STATUS" \
            /etc/apt/preferences /etc/apt/preferences.d/* 2>/dev/null || true
    ) | md5sum | cut -d' ' -f1
}

debian_openssl_version() {
    local memo=$CACHE_ROOT/.openssl-version-memo sig ver=
    sig=$(apt_state_signature)
    if [[ -f $memo ]]; then
        local msig mver
        read -r msig mver <"$memo" || true
        if [[ $msig == "$sig" && -n $mver ]]; then
            echo "$mver"
            return
        fi
    fi
    # Candidate first (what the archive offers), installed version otherwise.
    ver=$(apt-cache policy libssl3 2>/dev/null | sed -n 's/^ *Candidate: //p')
    [[ $ver == "(none)" ]] && ver=
    [[ -n $ver ]] || ver=$(dpkg-query -W -f='${Version}' libssl3 2>/dev/null || true)
    [[ -n $ver ]] || die "apt knows no libssl3 version; run 'apt-get update' first"
    ver=${ver%+b[0-9]*}          # a binNMU suffix is not part of the source version
    local tmp
    tmp=$(mktemp "$memo.XXXXXX")
    echo "$sig $ver" >"$tmp"
    mv -f "$tmp" "$memo"
    echo "$ver"
}

DEB_VERSION=$(debian_openssl_version)
# The Windows version is part of the key: libraries built for different
# minimums never mix.
KEY=openssl-${DEB_VERSION//:/_}-$ARCH-nt${WINNT#0x}   # an epoch's ':' is unwelcome in make
PREFIX=$CACHE_ROOT/$KEY

# Fast path: a finished build is renamed into place as its very last step.
if [[ -f $PREFIX/lib/libcrypto.a ]]; then
    echo "$PREFIX"
    exit 0
fi

# ---------------------------------------------------------------------------
# Slow path.  Serialise builds of the same arch; other arches go on in parallel.
# ---------------------------------------------------------------------------
exec {build_lock}>"$CACHE_ROOT/.lock-openssl-$ARCH"
if ! flock -n "$build_lock"; then
    note "waiting for another build of OpenSSL for $ARCH"
    flock "$build_lock"
fi
if [[ -f $PREFIX/lib/libcrypto.a ]]; then     # the other build made it
    echo "$PREFIX"
    exit 0
fi
# Holding the lock, anything half-done for this arch is a leftover of a
# killed run: a damaged prefix or a work directory the EXIT trap never removed.
rm -rf "$PREFIX" "$CACHE_ROOT"/.work-openssl-*-"$ARCH".* "$CACHE_ROOT"/.work-openssl-*-"$ARCH"-nt*.*

mkdir -p "$CACHE_ROOT/logs"
LOG=$CACHE_ROOT/logs/$KEY.log
: >"$LOG"
WORK=$(mktemp -d "$CACHE_ROOT/.work-$KEY.XXXXXX")
cleanup() { rm -rf "$WORK"; }
trap cleanup EXIT

# Run a command with its output in the log; on failure show the log's tail.
run() {
    echo "+ $*" >>"$LOG"
    if ! "$@" >>"$LOG" 2>&1; then
        echo "build-openssl-mingw: failed: $*" >&2
        tail -n 40 "$LOG" >&2
        echo "build-openssl-mingw: full log: $LOG" >&2
        exit 1
    fi
}

# --- tools ------------------------------------------------------------------
missing=()
for pkg in make perl; do
    dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if ! command -v "${CROSS}gcc" >/dev/null; then
    case "$ARCH" in
        x86_64) missing+=(gcc-mingw-w64-x86-64) ;;
        i686)   missing+=(gcc-mingw-w64-i686) ;;
    esac
fi
if ((${#missing[@]})); then
    note "installing ${missing[*]}"
    [[ $(id -u) -eq 0 ]] || die "need root to install: ${missing[*]}"
    # Retry after refreshing the lists, which a fresh machine may lack.
    run_install() { apt-get install -y -qq --no-install-recommends "${missing[@]}"; }
    run_install >>"$LOG" 2>&1 || { run apt-get update -qq; run run_install; }
fi

# --- source -----------------------------------------------------------------
# The downloaded tarball is shared by both arches, under its own lock.
SRC_DIR=$CACHE_ROOT/src/openssl-${DEB_VERSION//:/_}

# Write deb-src entries for the machine's Debian sources into directory $1.
write_deb_src_entries() {
    local dir=$1
    if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
        # deb822: every stanza becomes a source stanza; the rest is kept.
        sed -E 's/^Types:.*/Types: deb-src/I' \
            /etc/apt/sources.list.d/debian.sources >"$dir/debian.sources"
    elif [[ -f /etc/apt/sources.list ]]; then
        # One-line format: turn "deb ..." lines into "deb-src ...", drop the rest
        # (existing deb-src lines would only be duplicates).
        sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' \
            /etc/apt/sources.list >"$dir/debian.list"
    else
        die "found neither /etc/apt/sources.list.d/debian.sources nor /etc/apt/sources.list"
    fi
}

fetch_source() {
    local apt_dir=$WORK/apt dl=$WORK/download
    mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" \
        "$apt_dir/cache/archives/partial" "$dl"
    write_deb_src_entries "$apt_dir/parts"
    # Everything apt writes stays in $apt_dir; downloads run as root (no
    # _apt sandbox) because the private directories are not _apt's.
    local apt_opts=(
        -o Dir::Etc::sourcelist=/dev/null
        -o Dir::Etc::sourceparts="$apt_dir/parts"
        -o Dir::State::Lists="$apt_dir/lists"
        -o Dir::Cache="$apt_dir/cache"
        -o Dir::Cache::pkgcache=
        -o Dir::Cache::srcpkgcache=
        -o APT::Sandbox::User="$(id -un)"
    )
    note "fetching the openssl source index"
    run apt-get "${apt_opts[@]}" -q update

    # The version asked for may be gone from the archive (an installed but
    # superseded one); then take the newest version that is there.
    local want=$DEB_VERSION v
    local -a available
    mapfile -t available < <(apt-cache "${apt_opts[@]}" showsrc --only-source openssl 2>/dev/null |
        sed -n 's/^Version: //p')
    ((${#available[@]})) || die "no openssl source package in the Debian sources (see $LOG)"
    if ! printf '%s\n' "${available[@]}" | grep -qxF -- "$want"; then
        want=${available[0]}
        for v in "${available[@]}"; do
            dpkg --compare-versions "$v" gt "$want" && want=$v
        done
        note "openssl $DEB_VERSION is not in the archive; using $want"
    fi

    note "downloading openssl $want source"
    # apt checks the tarball against the signed index.  The .dsc and the
    # Debian patches of a security update may be missing on the mirror (404);
    # neither is needed, so apt's failure only counts if the tarball is absent.
    (cd "$dl" && apt-get "${apt_opts[@]}" -q source --download-only "openssl=$want") \
        >>"$LOG" 2>&1 || true
    local tarballs=("$dl"/openssl_*.orig.tar.gz)
    [[ -f ${tarballs[0]} ]] || die "openssl source tarball was not downloaded (see $LOG)"

    local stage
    stage=$(mktemp -d "$CACHE_ROOT/src/.tmp.XXXXXX")
    mv "${tarballs[0]}" "$stage/"
    echo "$want" >"$stage/debian-version"
    mv -T "$stage" "$SRC_DIR"
}

mkdir -p "$CACHE_ROOT/src"
exec {src_lock}>"$CACHE_ROOT/src/.lock"
flock "$src_lock"
rm -rf "$CACHE_ROOT"/src/.tmp.*                # leftovers of a killed download
[[ -d $SRC_DIR ]] || fetch_source
exec {src_lock}>&-

TARBALL=$(echo "$SRC_DIR"/openssl_*.orig.tar.gz)
SOURCE_VERSION=$(cat "$SRC_DIR/debian-version")

# --- build ------------------------------------------------------------------
note "building OpenSSL $SOURCE_VERSION for $ARCH, Windows $WINNT and later (log: $LOG)"
start=$SECONDS
run tar -xzf "$TARBALL" -C "$WORK"
srcdirs=("$WORK"/openssl-*/)
cd "${srcdirs[0]}"

# Only the libraries, statically, with the legacy provider (Blowfish, ...)
# linked in.  Engines, DSO loading and compression are left out; the library
# never reads an openssl.cnf by itself (no-autoload-config), which suits a
# plugin living inside someone else's process.
CONFIGURE_OPTS=(
    "$OSSL_TARGET"
    --cross-compile-prefix="$CROSS"
    --prefix="$PREFIX"
    --libdir=lib
    --openssldir="$PREFIX/ssl"
    no-shared no-module no-tests
    no-engine no-dso no-comp no-autoload-config
    # The Windows headers then declare only what that version has, and
    # OpenSSL takes its code paths for it.
    -D_WIN32_WINNT="$WINNT" -DWINVER="$WINNT"
)
# OpenSSL 3.0 (bookworm) has no "no-docs" and builds no docs for build_libs
# anyway; later versions know the option.
# (Their list of disablable features has the entry "docs", on its own line.)
if grep -qE '^[[:space:]]+"docs",[[:space:]]*$' Configure; then
    CONFIGURE_OPTS+=(no-docs)
fi
# Keep the caller's compiler settings out of the cross build.
run env -u CC -u CXX -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS -u AR \
    -u RANLIB -u RC -u CROSS_COMPILE \
    perl ./Configure "${CONFIGURE_OPTS[@]}"
run make -j"$(nproc)" build_libs
# Install into a staging root inside $WORK, then rename the prefix into place.
run make install_dev DESTDIR="$WORK/stage"
rmdir "$WORK/stage$PREFIX/bin" 2>/dev/null || true   # install_dev leaves it empty
echo "$SOURCE_VERSION" >"$WORK/stage$PREFIX/debian-version"
cp "$LOG" "$WORK/stage$PREFIX/build.log"
mv -T "$WORK/stage$PREFIX" "$PREFIX"
exec {build_lock}>&-     # done: waiters need not sit through the cleanup of $WORK

note "built OpenSSL $SOURCE_VERSION for $ARCH ($WINNT) in $((SECONDS - start)) s"
echo "$PREFIX"
