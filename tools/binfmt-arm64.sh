#!/usr/bin/env bash
# Lets the kernel run arm64 ELF programs through qemu-user (child processes
# included): mounts binfmt_misc if needed and registers Debian's qemu-aarch64
# entry unless it is there. Needs root; says why when it cannot.
set -euo pipefail
misc=/proc/sys/fs/binfmt_misc
conf=/usr/lib/binfmt.d/qemu-aarch64.conf
if [ ! -e "$misc/register" ]; then
  mount -t binfmt_misc binfmt_misc "$misc" 2>/dev/null || {
    echo "binfmt-arm64.sh: cannot mount binfmt_misc on $misc (not root, or not allowed here)" >&2
    exit 1
  }
fi
if [ ! -e "$misc/qemu-aarch64" ]; then
  [ -f "$conf" ] || {
    echo "binfmt-arm64.sh: $conf missing (Debian: qemu-user-binfmt)" >&2
    exit 1
  }
  grep -v '^#' "$conf" >"$misc/register"
fi
if [ "$(head -n1 "$misc/qemu-aarch64")" != enabled ]; then echo 1 >"$misc/qemu-aarch64"; fi
