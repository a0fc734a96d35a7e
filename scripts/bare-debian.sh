# Sourced by scripts/fresh-machine.sh and scripts/fresh-install.sh: a bare
# Debian 12 root (debootstrap minbase, from the mirror this machine's apt
# uses, with this machine's suites), mounted so that the browser's sandbox
# runs in it, and removed again when the script ends. Callers set `tag` (the
# name their messages start with) before sourcing; the root is $new_root.

[[ $(id -u) -eq 0 ]] || { echo "$tag: needs root (debootstrap, mounts, chroot)" >&2; exit 2; }
command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q debootstrap >/dev/null

new_root=
mounts=()
bare_debian_cleanup() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[$i]}" 2>/dev/null || true; done
    [[ -z "$new_root" ]] || rm -rf --one-file-system "$new_root"
}
trap bare_debian_cleanup EXIT INT TERM

# Makes $new_root under /var/tmp, open to the users it will have.
bare_debian_create() {
    local mirror
    # The first Debian mirror this machine's apt uses.
    mirror=$(sed -n 's/^URIs: *\(\S*\/debian\)$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
    [[ -n "$mirror" ]] || mirror=$(awk '$1 == "deb" && $2 ~ /\/debian\/?$/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null)
    [[ -n "$mirror" ]] || { echo "$tag: no Debian mirror found in /etc/apt" >&2; exit 2; }
    new_root=$(mktemp -d "/var/tmp/kessarvine-$tag.XXXXXX")
    chmod 755 "$new_root"
    echo "== debootstrap bookworm (minbase) from $mirror into $new_root"
    debootstrap --variant=minbase bookworm "$new_root" "$mirror" >"$new_root.debootstrap.log" 2>&1 ||
        { tail -n 20 "$new_root.debootstrap.log" >&2; rm -f "$new_root.debootstrap.log"; exit 1; }
    rm -f "$new_root.debootstrap.log"
    # The same suites as this machine (updates and security among them).
    if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
        cp /etc/apt/sources.list.d/*.sources "$new_root/etc/apt/sources.list.d/"
        : >"$new_root/etc/apt/sources.list"
    fi
    cp /etc/resolv.conf "$new_root/etc/resolv.conf"
}

# The browser's sandbox (bubblewrap) needs the root to be a mount point of
# its own. This machine's devices go in read-only: a package script in the
# new root can write to /dev/null but cannot replace it (or any other node)
# for the host.
bare_debian_mount() {
    mount --bind "$new_root" "$new_root" && mounts+=("$new_root")
    mount -t proc proc "$new_root/proc" && mounts+=("$new_root/proc")
    mount -t sysfs sysfs "$new_root/sys" && mounts+=("$new_root/sys")
    mount --bind /dev "$new_root/dev" && mounts+=("$new_root/dev")
    mount -o remount,bind,ro "$new_root/dev"
    mount --bind /dev/pts "$new_root/dev/pts" && mounts+=("$new_root/dev/pts")
    mount -t tmpfs -o mode=1777 tmpfs "$new_root/dev/shm" && mounts+=("$new_root/dev/shm")
    mount -t tmpfs -o mode=1777 tmpfs "$new_root/tmp" && mounts+=("$new_root/tmp")
}
