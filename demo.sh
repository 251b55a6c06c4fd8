#!/bin/sh
# Demo: a simulated switch and two emulated hosts, each in its own system root.
# Builds the programs, starts them, shows what they report, and stops them.
set -e
cd "$(dirname "$0")"
top=$(pwd)
jobs=$(nproc 2>/dev/null || echo 4)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" >/dev/null
bin=$top/build/bin

demo=$(mktemp -d /tmp/atmdemo.XXXXXX)
sw=$demo/switch; hostA=$demo/hostA; hostB=$demo/hostB
mkdir -p "$sw" "$hostA" "$hostB"
pkill_uninetd() {
    for p in $(pgrep -x uninetd 2>/dev/null); do
        { [ "$(tr '\0' '\n' </proc/$p/environ | grep "^ATM_ROOT=$1\$")" ] && kill "$p"; } 2>/dev/null
    done
    return 0
}
cleanup() {
    for r in "$hostA" "$hostB"; do
        pkill_uninetd "$r"
        [ -f "$r/var/run/atmkernel.pid" ] && kill "$(cat "$r/var/run/atmkernel.pid")" 2>/dev/null || true
    done
    [ -f "$sw/var/run/atmswitch.pid" ] && kill "$(cat "$sw/var/run/atmswitch.pid")" 2>/dev/null || true
    sleep 0.3
    echo "demo files kept in $demo"
}
trap cleanup EXIT

echo "== switch"
ATM_ROOT=$sw "$bin/atmswitch" --pcap /var/run/demo.pcap
sock=$sw/var/run/atmswitch.sock

echo "== host A: one adapter on switch port 0"
ATM_ROOT=$hostA "$bin/atmkernel" -n 1 -m 02:00:00:00:0a:00 -s "$sock" -p 0 -N hostA
echo "== host B: one adapter on switch port 1"
ATM_ROOT=$hostB "$bin/atmkernel" -n 1 -m 02:00:00:00:0b:00 -s "$sock" -p 1 -N hostB
sleep 0.5

# Signalling: each host gets its configuration file (ILMI off: the switch has
# no ILMI), its daemon, and the daemon's configuration through sigsetup.
for h in hostA hostB; do
    r=$demo/$h
    mkdir -p "$r/etc/atm"
    ATM_ROOT=$r "$bin/vrinit" -d -a 1
    ATM_ROOT=$r "$bin/vrinit" -m -s /Adapter0/Signalling0 -k AddressRegistration -v 0
    ATM_ROOT=$r "$bin/uninetd" >"$r/uninetd.log" 2>&1
    sleep 0.3
    ATM_ROOT=$r "$bin/sigsetup" -s
done
sleep 2
for h in hostA hostB; do
    echo "== $h: signalling daemon"
    grep -E "Configure Link|Q.SAAL link" "$demo/$h/uninetd.log" || true
    echo "== $h: sigsetup -a (ATM interface values; ILMI is off, so none are kept)"
    ATM_ROOT=$demo/$h "$bin/sigsetup" -a || true
done

for h in hostA hostB; do
    echo "== $h: module log"
    cat "$demo/$h/var/adm/messages"
done
echo "== switch ports"
ATM_ROOT=$sw "$bin/atmswitchctl" ports 2>/dev/null || true
