#!/bin/sh
# Demo: a simulated switch and two emulated hosts, each in its own system root
# (and, when run as root, its own network namespace). Each host is configured
# through its configuration file and vrconf: host A serves an emulated LAN
# (LES/BUS and LECS) and an 802.5 one, and is the Classical IP ATMARP server;
# both hosts run two LAN Emulation clients (802.3 and 802.5) and a Classical
# IP interface; then ping runs across all three, host B's daemon and TAP bridge
# are killed and started again and ping comes back, and SNMP walks host A's MIBs.
set -e
cd "$(dirname "$0")"
top=$(pwd)
jobs=$(nproc 2>/dev/null || echo 4)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" >/dev/null
bin=$top/build/bin

demo=$(mktemp -d /tmp/atmdemo.XXXXXX)
chmod 755 "$demo"
sw=$demo/switch; hostA=$demo/hostA; hostB=$demo/hostB
mkdir -p "$sw" "$hostA" "$hostB"

# Network namespaces (and so TAP interfaces and ping) need root.
ns=0
if [ "$(id -u)" -eq 0 ] && [ -w /dev/net/tun ] && ip netns add atmdemo$$ 2>/dev/null; then
    ip netns del atmdemo$$
    ns=1
fi
nsA=atmdemoA$$; nsB=atmdemoB$$
inns() { # inns NAMESPACE ROOT PROGRAM ARGS...: a program of a host, in its namespace when there is one
    n=$1 r=$2; shift 2
    if [ $ns -eq 1 ]; then ip netns exec "$n" env ATM_ROOT="$r" "$@"; else ATM_ROOT="$r" "$@"; fi
}
kill_in_root() { # kill_in_root [-9] NAME...: the named programs running under a root ($r); -9 as a crash would
    sig=TERM; [ "$1" = -9 ] && { sig=KILL; shift; }
    for name in "$@"; do
        for p in $(pgrep -x "$name" 2>/dev/null); do
            { tr '\0' '\n' </proc/$p/environ | grep -qx "ATM_ROOT=$r" && kill -s $sig "$p"; } 2>/dev/null || true
        done
    done
}
cleanup() {
    for r in "$hostA" "$hostB"; do
        kill_in_root uninetd atmtapd mibagentd snmpd
        [ -f "$r/var/run/atmkernel.pid" ] && kill "$(cat "$r/var/run/atmkernel.pid")" 2>/dev/null || true
    done
    [ -f "$sw/var/run/atmswitch.pid" ] && kill "$(cat "$sw/var/run/atmswitch.pid")" 2>/dev/null || true
    if [ $ns -eq 1 ]; then ip netns del $nsA 2>/dev/null || true; ip netns del $nsB 2>/dev/null || true; fi
    sleep 0.3
    echo "demo files kept in $demo (logs, configuration files, the switch's capture; rm -rf $demo removes them)"
}
trap cleanup EXIT

echo "== switch"
# The switch's ILMI service registry names the LECS that host A serves (its
# address is configured below), so a LEC with no LECS address of its own finds
# it there; in the switch's file, a restarted switch serves the same registry.
mkdir -p "$sw/etc"
printf '# service registry: the LECS at host A\nsrvcreg all lecs 1 47000580ffe1000000f21500000200000001aa05\n' \
    >"$sw/etc/atmswitch.conf"
ATM_ROOT=$sw "$bin/atmswitch" --config /etc/atmswitch.conf --pcap /var/run/demo.pcap
sock=$sw/var/run/atmswitch.sock

# host NAME PORT MACBYTE: kernel host on a switch port with its configuration file
# (signalling with ILMI, the factory setting: the switch gives the port its prefix)
host() {
    r=$demo/$1 p=$2 m=$3
    echo "== $1: one adapter on switch port $p"
    ATM_ROOT=$r "$bin/atmkernel" -n 1 -m 02:00:00:00:$m:00 -s "$sock" -p "$p" -N "$1"
    mkdir -p "$r/etc/atm"
    set_key() { ATM_ROOT=$r "$bin/vrinit" -m -s "$1" -k "$2" -v "$3"; }
    ATM_ROOT=$r "$bin/vrinit" -d -a 1
    set_key /Adapter0 Enabled 1
    set_key /Adapter0/LEC0 Enabled 1
    set_key /Adapter0/LEC0 ElanName demo
    # LEC 1: a token-ring client of host A's second LES, reached directly
    for kv in Enabled=1 ElanType=1 Lecs=0 ElanName=trelan Mfs=2 \
        AtmPrefix=47000580ffe1000000f2150000 AtmEsiSel=020000000a0021; do
        set_key /Adapter0/LEC1 "${kv%%=*}" "${kv#*=}"
    done
    set_key /Adapter0/IP15770 Enabled 1
    set_key /Adapter0/IP15770 ServerIPAddress 10.9.0.1
    set_key /Adapter0/IP15770 ServerIPMask 255.255.255.0
    set_key /Adapter0/IP15770 AtmPrefix 47000580ffe1000000f2150000
    set_key /Adapter0/IP15770 AtmEsiSel 020000000a0000
}
# both hosts register their addresses with the switch through ILMI; host A also
# registers the address of the LECS it serves
host hostA 0 0a
ATM_ROOT=$hostA "$bin/vrinit" -m -s /Adapter0/IP15770 -k IPAddress -v 10.9.0.1
for kv in Enabled=1 ElanName=demo ElanTbl=/etc/atm/elan0.tbl; do
    ATM_ROOT=$hostA "$bin/vrinit" -m -s /Adapter0/LES0 -k "${kv%%=*}" -v "${kv#*=}"
done
for kv in Enabled=1 ElanName=trelan ElanType=2 Mfs=2; do # an 802.5 ELAN beside it
    ATM_ROOT=$hostA "$bin/vrinit" -m -s /Adapter0/LES1 -k "${kv%%=*}" -v "${kv#*=}"
done
printf '# the clients of ELAN demo: ESI/selector\n020000000a00/00\n020000000b00/00\n' >"$hostA/etc/atm/elan0.tbl"
ATM_ROOT=$hostA "$bin/vrinit" -m -s /Adapter0/LECS0 -k Enabled -v 1
# the LECS listens at an address of its own, which the switch's ILMI service
# registry names (the switch's file above): the LECs learn it from there
ATM_ROOT=$hostA "$bin/vrinit" -m -s /Adapter0/LECS0 -k AtmPrefix -v 47000580ffe1000000f2150000
ATM_ROOT=$hostA "$bin/vrinit" -m -s /Adapter0/LECS0 -k AtmEsiSel -v 0200000001aa05
# host A's LEC 0 starts once its own LECS is registered (below): started with
# vrconf, it would call the LECS before the switch routes to it
ATM_ROOT=$hostA "$bin/vrinit" -m -s /Adapter0/LEC0 -k Enabled -v 0
host hostB 1 0b
ATM_ROOT=$hostB "$bin/vrinit" -m -s /Adapter0/IP15770 -k IPAddress -v 10.9.0.2

# daemons (and TAP bridges of the LEC and the Classical IP interface) in each host's namespace
for h in A B; do
    r=$demo/host$h; n=$(eval echo \$ns$h)
    if [ $ns -eq 1 ]; then
        ip netns add "$n"
        ip -n "$n" link set lo up
        inns "$n" "$r" "$bin/atmtapd" 0 1 16 >"$r/atmtapd.log" 2>&1
    fi
    inns "$n" "$r" "$bin/uninetd" >"$r/uninetd.log" 2>&1
    sleep 0.3
    ATM_ROOT=$r "$bin/sigsetup" -s
done
sleep 2
for h in hostA hostB; do
    echo "== $h: signalling daemon"
    grep -E "Configure Link|Q.SAAL link|Address Registration" "$demo/$h/uninetd.log" || true
done
echo "== switch: ILMI of each port (the prefix written by the switch, the hosts' addresses registered)"
ATM_ROOT=$sw "$bin/atmswitchctl" ilmi 2>/dev/null | grep -E "^port|registered" || true
echo "== host B: sigsetup -a (ATM interface values learnt through ILMI)"
ATM_ROOT=$hostB "$bin/sigsetup" -a || true

echo "== host A: vrconf -v (LES/BUS, LECS with its ELAN table, the token-ring LEC, Classical IP server)"
ATM_ROOT=$hostA "$bin/vrconf" -v || true
# the LECS address is registered through ILMI: the LECs that ask for it wait until the switch has it
for i in $(seq 50); do
    ATM_ROOT=$sw "$bin/atmswitchctl" ilmi 2>/dev/null | grep -q "registered 47000580ffe1000000f21500000200000001aa05" && break
    sleep 0.2
done
echo "== host A: lec (LEC 0, through the LECS)"
ATM_ROOT=$hostA "$bin/vrinit" -m -s /Adapter0/LEC0 -k Enabled -v 1
ATM_ROOT=$hostA "$bin/lec" -a 0 -u 0 || true
echo "== host B: vrconf -v (LEC, Classical IP client)"
ATM_ROOT=$hostB "$bin/vrconf" -v || true
sleep 3

echo "== switch: the LECS address registered through ILMI on host A's port"
ATM_ROOT=$sw "$bin/atmswitchctl" ilmi 2>/dev/null | sed -n '/^port 0/,/^port 1/p' | grep -E "^port 0|registered" || true
echo "== host A: LES/BUS and LECS"
ATM_ROOT=$hostA "$bin/les" -s -a 0 || true
ATM_ROOT=$hostA "$bin/lecs" -s -a 0 || true
ATM_ROOT=$hostA "$bin/emusrvdump" -p || true

if [ $ns -eq 1 ]; then
    for h in A B; do
        n=$(eval echo \$ns$h); i=$([ $h = A ] && echo 1 || echo 2)
        ip -n "$n" link set lanmux0 up 2>/dev/null && ip -n "$n" addr add 10.8.0.$i/24 dev lanmux0 2>/dev/null || true
        ip -n "$n" link set lanmux1 up 2>/dev/null && ip -n "$n" addr add 10.7.0.$i/24 dev lanmux1 2>/dev/null || true
        ip -n "$n" link set lanmux16 up 2>/dev/null && ip -n "$n" addr add 10.9.0.$i/24 dev lanmux16 2>/dev/null || true
    done
    sleep 2
    echo "== ping from host B to host A over the emulated LAN (lanmux0)"
    ip netns exec $nsB ping -c 1 -W 3 10.8.0.1 >/dev/null 2>&1 || true # LE_ARP and the data-direct call first
    ip netns exec $nsB ping -c 3 -W 2 10.8.0.1 || echo "(no answer over the emulated LAN)"
    echo "== ping from host B to host A over the token-ring emulated LAN (lanmux1, 802.5 frames)"
    ip netns exec $nsB ping -c 1 -W 3 10.7.0.1 >/dev/null 2>&1 || true
    ip netns exec $nsB ping -c 3 -W 2 10.7.0.1 || echo "(no answer over the token-ring emulated LAN)"
    echo "== ping from host B to host A over Classical IP (lanmux16)"
    ip netns exec $nsB ping -c 1 -W 3 10.9.0.1 >/dev/null 2>&1 || true # ATMARP and the call first
    ip netns exec $nsB ping -c 3 -W 2 -s 1472 10.9.0.1 || echo "(no answer over Classical IP)"
    echo "== host B: its LAN Emulation client (LECS address from the switch's registry) and LE_ARP cache"
    ATM_ROOT=$hostB "$bin/emudump" -p || true
    ATM_ROOT=$hostB "$bin/learp" || true
    echo "== host A: Classical IP state"
    ATM_ROOT=$hostA "$bin/clipdump" -p -s -V || true

    echo "== host B: its signalling daemon killed and started again at once, then its TAP bridge"
    pings_back() { # pings_back ADDRESS: seconds until host B's ping is answered again (at most 30)
        t=0
        until ip netns exec $nsB ping -c 1 -W 1 "$1" >/dev/null 2>&1; do
            t=$((t + 1)); [ $t -lt 30 ] || { echo "no answer from $1 within 30 s"; return; }
        done
        echo "ping to $1 answered again after about $t s"
    }
    r=$hostB; kill_in_root -9 uninetd; sleep 2
    inns $nsB "$hostB" "$bin/uninetd" >>"$hostB/uninetd.log" 2>&1
    sleep 0.3; ATM_ROOT=$hostB "$bin/sigsetup" -s
    pings_back 10.8.0.1; pings_back 10.9.0.1
    kill_in_root -9 atmtapd; sleep 1
    inns $nsB "$hostB" "$bin/atmtapd" 0 1 16 >>"$hostB/atmtapd.log" 2>&1
    ip -n $nsB -br addr show lanmux0 # the device kept its address while no bridge was behind it
    pings_back 10.8.0.1

    echo "== host A: SNMP (snmpd as master agent, mibagentd as subagent)"
    if command -v snmpd >/dev/null && command -v snmpwalk >/dev/null; then
        mkdir -p "$hostA/etc/snmp/conf"
        (umask 077 && printf 'read-community public\nwrite-community private\n' >"$hostA/etc/snmp/conf/mibagentd.conf")
        inns $nsA "$hostA" "$bin/snmpmaster" >"$hostA/snmpmaster.log" 2>&1 &
        sleep 1
        inns $nsA "$hostA" "$bin/mibagentd"
        sleep 2
        echo "-- ifStackTable"
        ip netns exec $nsA env MIBS= snmpwalk -v2c -c public -On 127.0.0.1 1.3.6.1.2.1.31.1.2.1.3 || true
        echo "-- SONET section status and AToM TC alarm state"
        ip netns exec $nsA env MIBS= snmpwalk -v2c -c public -On 127.0.0.1 1.3.6.1.2.1.10.39.1.2.1.1.1 || true
        ip netns exec $nsA env MIBS= snmpwalk -v2c -c public -On 127.0.0.1 1.3.6.1.2.1.37.1.4.1.2 || true
        echo "-- LEC MIB: the first columns of lecStatusTable, host A's LECs 0 and 1"
        ip netns exec $nsA env MIBS= snmpwalk -v2c -c public -On 127.0.0.1 1.3.6.1.4.1.353.5.3.1.1.2 2>&1 | head -20 || true
    fi
else
    echo "== (not root: no network namespaces, so no TAP interfaces, ping or SNMP)"
fi

for h in hostA hostB; do
    echo "== $h: module log"
    cat "$demo/$h/var/adm/messages"
done
echo "== switch ports"
ATM_ROOT=$sw "$bin/atmswitchctl" ports 2>/dev/null || true
