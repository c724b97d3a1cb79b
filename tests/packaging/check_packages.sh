#!/usr/bin/env bash
# Checks the Debian packages as a user meets them:
#   1. lintian reports no errors (its other findings are printed);
#   2. installed with dpkg into a throwaway root, they work: dqx --version,
#      man -w, pkg-config, a program built against libdqx-dev with CMake and
#      with pkg-config, import dqx, and dqx info against the packaged dqx-sim;
#   3. removing them leaves no file behind.
# The throwaway root is an overlay over / whose changes go to a tmpfs, in
# private mount, network and process namespaces: the machine's own files,
# /dev/shm and network are never touched, and whatever was started ends with
# the script.
# Usage: check_packages.sh PACKAGES_DIR SOURCE_DIR   (as root)
set -euo pipefail

if [[ ${1:-} != --inside ]]; then
    packages=$(cd "$1" && pwd)
    source=$(cd "$2" && pwd)
    shopt -s nullglob
    debs=("$packages"/*.deb)
    if ((${#debs[@]} != 4)); then
        echo "check_packages: expected 4 packages in $packages, found ${#debs[@]}" >&2
        exit 1
    fi
    echo "== lintian"
    # lintian exits non-zero on errors only (its default --fail-on error); a
    # clean report leaves grep nothing to print, which is no failure.
    lintian --info --tag-display-limit 0 "${debs[@]}" > "$packages/lintian.txt" 2>&1 ||
        { cat "$packages/lintian.txt"; echo "check_packages: lintian reports errors" >&2; exit 1; }
    grep -v "running with root privileges" "$packages/lintian.txt" || true
    if [[ $(id -u) -ne 0 ]]; then
        echo "check_packages: the throwaway root needs root (mount namespaces)" >&2
        exit 1
    fi
    exec unshare --mount --net --pid --fork --mount-proc "$0" --inside "$packages" "$source"
fi

packages=$2 source=$3
mount --make-rprivate /
ip link set lo up

scratch=$(mktemp -d /tmp/dqx-packages-XXXXXX)
mount -t tmpfs -o mode=0755 tmpfs "$scratch"
mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/root"
root=$scratch/root
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
mount -t tmpfs -o mode=0700 tmpfs "$root/root"
mkdir "$root/tmp/debs"
cp "$packages"/*.deb "$root/tmp/debs/"
cp -r "$source/tests/install/consumer" "$root/tmp/consumer"

echo "== install, use and remove in a throwaway root"
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
    /bin/bash -euo pipefail -c '
    fail() { echo "check_packages: $*" >&2; exit 1; }
    cd /tmp
    dpkg -i /tmp/debs/*.deb > dpkg-install.log 2>&1 || { cat dpkg-install.log; fail "dpkg -i failed"; }

    version=$(dqx --version)
    echo "dqx --version: $version"
    [[ $version == "dqx "*library* ]] || fail "dqx --version names no tool and library version"
    dqx-sim --version

    for page in dqx dqx-sim; do
        where=$(man -w "$page") || fail "man -w $page finds nothing"
        echo "man -w $page: $where"
    done
    [[ -f /usr/lib/udev/rules.d/60-dqx.rules ]] || fail "the udev rules are not installed"
    # bash-completion loads the completion on first use and it finds the
    # installed constants file: register names complete.
    names=$(bash -c "source /usr/share/bash-completion/bash_completion
        __load_completion dqx
        COMP_WORDS=(dqx read 127.0.0.1 SERIAL_N); COMP_CWORD=3
        COMP_LINE=\"\${COMP_WORDS[*]}\"; COMP_POINT=\${#COMP_LINE}
        _dqx dqx SERIAL_N read; printf \"%s\\n\" \"\${COMPREPLY[@]}\"")
    [[ $names == SERIAL_NUMBER ]] || fail "bash completion of a register name gave: $names"

    libs=$(pkg-config --libs dqx)
    echo "pkg-config --libs dqx: $libs"
    [[ $libs == *-ldqx* ]] || fail "pkg-config --libs dqx: $libs"
    cmake -S consumer -B consumer-build > consumer.log 2>&1 || { cat consumer.log; fail "find_package(DQX)"; }
    cmake --build consumer-build > consumer-build.log 2>&1 || { cat consumer-build.log; fail "consumer build"; }
    consumer-build/consumer
    # shellcheck disable=SC2046
    cc -std=c99 -o pc-consumer consumer/main.c $(pkg-config --cflags --libs dqx)
    ./pc-consumer

    python3 -c "import dqx, sys; print(\"import dqx:\", dqx.__file__); sys.exit(not dqx.__file__.startswith(\"/usr/lib/python3/dist-packages/\"))" ||
        fail "import dqx does not load the packaged module"

    dqx-sim --type K5 --port 0 --stream-port 0 --lifetime 60 > sim.out 2> sim.err &
    sim=$!
    for _ in $(seq 100); do grep -q "dqx-sim: ready" sim.out && break; sleep 0.1; done
    port=$(sed -n "s/.*modbus-tcp 127\.0\.0\.1:\([0-9]*\).*/\1/p" sim.out | head -n1)
    [[ -n $port ]] || { cat sim.out sim.err; fail "dqx-sim did not start"; }
    dqx info "127.0.0.1:$port" || { kill "$sim"; fail "dqx info against dqx-sim"; }
    kill "$sim"; wait "$sim" || true

    dpkg --purge python3-dqx dqx-tools libdqx-dev libdqx1 > dpkg-purge.log 2>&1 ||
        { cat dpkg-purge.log; fail "dpkg --purge failed"; }
    ! grep -i "warning" dpkg-purge.log || fail "dpkg left something behind"
'

# What the packages and their use left in the root after removal: the
# overlay's upper layer holds every file changed since the start. dpkg's own
# records and logs and the linker's cache are the system's, not the packages'.
leftovers=$(cd "$scratch/upper" && find . -mindepth 1 \
    \( -path ./var/lib/dpkg -o -path ./var/log -o -path ./etc/ld.so.cache -o -path ./var/cache/man \
       -o -path ./var/cache/ldconfig \) -prune -o \( -type f -o -type l \) -print | sort)
if [[ -n $leftovers ]]; then
    echo "check_packages: removing the packages left these files behind:" >&2
    echo "$leftovers" >&2
    exit 1
fi
echo "check_packages: ok"
