#!/usr/bin/env bash
# Prepares, once per machine, the 32-bit world the wine32 suite runs in: this
# kernel runs no 32-bit x86 code, so Debian's 32-bit wine runs inside an
# emulated x86_64 machine (qemu's software CPU) whose root is this machine's
# own "/", shared read-only (scripts/wine32-guest-run boots it).
#
#   - packages: the i386 architecture, wine32:i386 and the i386 X libraries
#     its display driver loads, qemu-system-x86, busybox-static, cpio,
#     xz-utils, Xvfb;
#   - the guest kernel, unpacked (not installed) from the linux-image-*-amd64
#     package that linux-image-amd64 currently depends on, with the modules
#     the guest needs for its virtio 9p shares and the overlay of the prefix;
#   - the initramfs (busybox and an init that mounts the shares and runs the
#     job);
#   - a 32-bit wine prefix, created once inside the guest and kept as a
#     directory here; each run lays a writable overlay on it (no restore).
#
# Everything is cached in $ZK_WINE32_CACHE (~/.cache/zamkowiec/wine32), keyed
# by the kernel's and wine's versions; current.env there names what the
# runner uses. Quiet when everything is there; otherwise it says what it does
# on standard error, and exits non-zero with the reason when something cannot
# be had.
set -euo pipefail

cache="${ZK_WINE32_CACHE:-$HOME/.cache/zamkowiec/wine32}"
here="$(cd "$(dirname "$0")" && pwd)"
# Bump when the recipe of the prefix changes (the initramfs follows its init).
recipe=1

say() { echo "prepare-wine32: $*" >&2; }
die() {
  say "$*"
  exit 1
}

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

run_logged() {  # command...: silent unless it fails
  local log
  log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# ---- packages ---------------------------------------------------------------------------
# wine's X11 driver loads the X extensions' libraries of its own architecture
# at run time (recommended, not required, by libwine:i386).
packages=(qemu-system-x86 busybox-static cpio xz-utils xvfb xauth wine64 wine32:i386 fonts-wine
          libxrender1:i386 libxi6:i386 libxrandr2:i386 libxcursor1:i386 libxinerama1:i386
          libxcomposite1:i386 libxfixes3:i386 libxxf86vm1:i386)
updated=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  say "adding the i386 architecture (for wine32:i386)"
  $sudo dpkg --add-architecture i386 || die "dpkg --add-architecture i386 failed"
fi
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  run_logged $sudo apt-get update -qq || die "apt-get update failed"
  updated=1
  run_logged env DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq \
    --no-install-recommends "${missing[@]}" || die "cannot install ${missing[*]}"
fi
wine32_loader=/usr/lib/wine/wine
[ -x "$wine32_loader" ] || die "$wine32_loader is missing (wine32:i386)"
wine_version=$(dpkg-query -W -f='${Version}' wine32:i386)

# ---- the guest kernel ---------------------------------------------------------------------
# The package linux-image-amd64 depends on now, e.g. linux-image-6.1.0-58-amd64 (= 6.1.194-1).
kernel_from_archive() {
  apt-cache show --no-all-versions linux-image-amd64 2>/dev/null |
    sed -n 's/^Depends: \(linux-image-[^ ,]*-amd64\) (= \([^)]*\)).*/\1 \2/p' | head -n 1
}
read -r kpkg kver < <(kernel_from_archive || true) || true
if [ -z "${kpkg:-}" ] && [ "$updated" -eq 0 ]; then
  run_logged $sudo apt-get update -qq || die "apt-get update failed"
  updated=1
  read -r kpkg kver < <(kernel_from_archive || true) || true
fi
[ -n "${kpkg:-}" ] || die "the archive offers no linux-image-amd64 (apt-cache show linux-image-amd64)"
kdir="$cache/kernel/${kpkg}_${kver}"
modules=(virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci
         9pnet 9pnet_virtio netfs fscache 9p overlay)
if [ ! -f "$kdir/ready" ]; then
  say "fetching the guest kernel $kpkg $kver"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  if ! (cd "$work" && run_logged apt-get download "$kpkg=$kver"); then
    [ "$updated" -eq 1 ] || run_logged $sudo apt-get update -qq || true
    (cd "$work" && run_logged apt-get download "$kpkg=$kver") || die "cannot download $kpkg $kver"
  fi
  dpkg-deb -x "$work"/"${kpkg}"_*.deb "$work/unpacked" || die "cannot unpack $kpkg"
  rm -rf "$kdir"
  mkdir -p "$kdir/modules"
  cp "$work"/unpacked/boot/vmlinuz-* "$kdir/vmlinuz"
  moddir=$(echo "$work"/unpacked/lib/modules/*)
  for m in "${modules[@]}"; do
    file=$(find "$moddir" -name "$m.ko" -o -name "$m.ko.xz" -o -name "$m.ko.zst" | head -n 1)
    if [ -z "$file" ]; then
      # Built into this kernel: nothing to load.
      grep -q "/$m.ko\$" "$moddir/modules.builtin" 2>/dev/null ||
        die "$kpkg has no module $m"
      continue
    fi
    case "$file" in
      *.xz) xz -dc "$file" >"$kdir/modules/$m.ko" ;;
      *.zst) zstd -qdc "$file" >"$kdir/modules/$m.ko" ;;
      *) cp "$file" "$kdir/modules/$m.ko" ;;
    esac
    echo "$m" >>"$kdir/modules/order"
  done
  rm -rf "$work"
  trap - EXIT
  touch "$kdir/ready"
fi

# ---- the initramfs ------------------------------------------------------------------------
initrd="$kdir/initramfs-$(sha256sum "$here/wine32-guest-init" | cut -c1-16).cpio.gz"
if [ ! -f "$initrd" ]; then
  say "building the initramfs"
  rm -f "$kdir"/initramfs-*.cpio.gz
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work"/{bin,proc,sys,dev,newroot,modules}
  cp /bin/busybox "$work/bin/busybox"
  cp "$kdir"/modules/* "$work/modules/"
  cp "$here/wine32-guest-init" "$work/init"
  chmod 755 "$work/init" "$work/bin/busybox"
  (cd "$work" && find . | cpio -o -H newc --quiet | gzip -1) >"$initrd.tmp"
  mv "$initrd.tmp" "$initrd"
  rm -rf "$work"
  trap - EXIT
fi

write_current() {
  cat >"$cache/current.env.tmp" <<EOF
ZK_WINE32_KERNEL=$kdir/vmlinuz
ZK_WINE32_INITRD=$initrd
ZK_WINE32_PREFIX=$1
ZK_WINE32_WINE_VERSION=$wine_version
EOF
  mv "$cache/current.env.tmp" "$cache/current.env"
}

# ---- the 32-bit wine prefix ---------------------------------------------------------------
prefix="$cache/prefix/wine-${wine_version}-$recipe"
if [ ! -f "$prefix/system.reg" ]; then
  say "creating the 32-bit wine prefix inside the guest (once per wine version, about 5 minutes)"
  mkdir -p "$cache/prefix"
  write_current ""
  share=$(mktemp -d "$cache/prefix/make.XXXXXX")
  trap 'rm -rf "$share"' EXIT
  # wineboot in a prefix of the guest's tmpfs, then the prefix packed into
  # the writable share (one file: large files written there come back whole).
  # Once seen failing on a loaded machine (wineboot ended without a word)
  # and passing at once when run again: a second attempt before giving up.
  made=0
  for attempt in 1 2; do
    if "$here/wine32-guest-run" --timeout 1200 --share "$share" -- sh -c '
        set -e
        export WINEARCH=win32 WINEPREFIX=/tmp/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
        /usr/lib/wine/wine wineboot -i
        /usr/lib/wine/wineserver -w
        tar -C /tmp -cf "$1/prefix.tar" prefix' sh "$share" >"$share/log" 2>&1; then
      made=1
      break
    fi
    cat "$share/log" >&2
    [ "$attempt" -eq 2 ] || say "creating the wine prefix failed; trying once more"
  done
  [ "$made" -eq 1 ] || die "creating the wine prefix in the guest failed"
  rm -rf "$prefix.tmp"
  mkdir -p "$prefix.tmp"
  tar -C "$prefix.tmp" --strip-components=1 -xf "$share/prefix.tar" ||
    die "cannot unpack the wine prefix"
  [ -f "$prefix.tmp/system.reg" ] || die "the guest made no wine prefix"
  rm -rf "$prefix"
  mv "$prefix.tmp" "$prefix"
  rm -rf "$share"
  trap - EXIT
fi
write_current "$prefix"
