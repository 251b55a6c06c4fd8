// ilmi_bench: time from sigsetup -s to every link up for two hosts with 8
// adapters each, ILMI off against ILMI on (factory ILMI timers), the ILMI PDUs
// per link, and the ILMI requests the hosts sent again after a retry time
// (a retry timer that fired). Goals: no request sent twice; ILMI on within
// 10x of ILMI off. With ILMI on it also counts Get round trips per second
// from a UDP client through the switch's test bridge to host A's agent.
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "sig_env.h"

namespace
{

const int ADAPTERS = 8;
const long long RETRY_MS = 5000; /* factory IlmiTmrSNMPRetry */

struct Result {
    long long ms = 0;
    double pdus_per_link = 0;
    unsigned requests = 0, retried = 0;
    double bridge_rtt_per_s = 0;
};

/* A free UDP port of 127.0.0.1 (bound once, then released for the switch). */
int free_udp_port()
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    int port = -1;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &l) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0)
        close(s);
    return port;
}

/* Get sysName.0 round trips through the bridge for about two seconds. */
double bridge_round_trips(int port)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (s < 0 || connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return 0;
    /* one v1 Get of sysName.0 with the community "ILMI", sent again after each answer */
    static const std::vector<u_char> req = {0x30, 0x24, 0x02, 0x01, 0x00, 0x04, 0x04, 'I',  'L',  'M',
                                            'I',  0xA0, 0x19, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02,
                                            0x01, 0x00, 0x30, 0x0E, 0x30, 0x0C, 0x06, 0x08, 0x2B, 0x06,
                                            0x01, 0x02, 0x01, 0x01, 0x05, 0x00, 0x05, 0x00};
    unsigned done = 0;
    long long t0 = sig_now_ms(), t = t0;
    for (; t - t0 < 2000; t = sig_now_ms()) {
        u_char in[1500];
        if (send(s, req.data(), req.size(), 0) < 0)
            break;
        pollfd pf{s, POLLIN, 0};
        if (poll(&pf, 1, 1000) == 1 && recv(s, in, sizeof in, 0) > 0)
            done++;
    }
    close(s);
    return t > t0 ? done * 1000.0 / double(t - t0) : 0;
}

/* A request's command and first name, or false for anything else. */
bool request_key(const std::vector<uint8_t> &msg, int *cmd, std::string *name)
{
    std::vector<u_char> copy(msg.begin(), msg.end());
    u_char comm[65];
    size_t cl = 64, left = copy.size();
    long version;
    u_char *d = snmp_comstr_parse(copy.data(), &left, comm, &cl, &version);
    netsnmp_pdu *p = d ? snmp_pdu_create(0) : nullptr;
    bool ok = p && snmp_pdu_parse(p, d, &left) == 0 &&
              (p->command == SNMP_MSG_GET || p->command == SNMP_MSG_GETNEXT || p->command == SNMP_MSG_SET);
    if (ok) {
        *cmd = p->command;
        name->clear();
        if (p->variables)
            for (size_t i = 0; i < p->variables->name_length; i++)
                *name += "." + std::to_string(p->variables->name[i]);
    }
    if (p)
        snmp_free_pdu(p);
    return ok;
}

bool run(bool ilmi, Result *r)
{
    char dir[] = "/tmp/ilmibench.XXXXXX";
    if (!mkdtemp(dir))
        return false;
    std::string d = dir;
    SigSwitch sw;
    SigHost a, b;
    swc_client tap;
    int bridge = ilmi ? free_udp_port() : -1;
    std::vector<std::string> swArgs = {"--ports", std::to_string(2 * ADAPTERS)};
    if (bridge > 0)
        swArgs.insert(swArgs.end(), {"--ilmi-bridge", "0:" + std::to_string(bridge)});
    bool ok = sw.start(d + "/switch", swArgs) && a.start(sw, d + "/hostA", "hostA", 0, ADAPTERS, ilmi) &&
              b.start(sw, d + "/hostB", "hostB", ADAPTERS, ADAPTERS, ilmi) && a.start_daemon() && b.start_daemon() &&
              swc_connect(&tap, sw.root + "/var/run/atmswitch.ctl") == 0;
    for (int p = 0; ok && p < 2 * ADAPTERS; p++)
        ok = swc_tap_set(&tap, p, 16, SWC_DIR_FROM_HOST) == 0;
    /* (port, command, name) -> when last sent */
    std::map<std::tuple<int, int, std::string>, long long> sent;
    auto drain = [&] {
        swc_rx_frame f;
        while (swc_next_frame(&tap, &f, 0) == 0) {
            int cmd = 0;
            std::string name;
            if (!request_key(f.data, &cmd, &name))
                continue;
            r->requests++;
            long long now = sig_now_ms();
            auto key = std::make_tuple(f.port, cmd, name);
            auto it = sent.find(key);
            if (it != sent.end() && now - it->second >= RETRY_MS - 1000)
                r->retried++;
            sent[key] = now;
        }
    };
    if (ok) {
        long long t0 = sig_now_ms();
        ok = a.sigsetup({"-s"}) == 0 && b.sigsetup({"-s"}) == 0 && sig_wait([&] {
                 drain();
                 return a.all_up() && b.all_up();
             });
        r->ms = sig_now_ms() - t0;
        drain();
        std::vector<swc_ilmi_info> info;
        uint64_t pdus = 0;
        if (ok && swc_ilmi_list(&sw.cli, &info) == 0)
            for (const swc_ilmi_info &i : info)
                for (int k = 0; k < SWC_ILMI_PDU_TYPES; k++)
                    pdus += i.in[k] + i.out[k];
        r->pdus_per_link = double(pdus) / (2 * ADAPTERS);
        if (ok && bridge > 0)
            r->bridge_rtt_per_s = bridge_round_trips(bridge);
    }
    swc_close(&tap);
    a.stop();
    b.stop();
    sw.stop();
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
    return ok;
}

} // namespace

int main()
{
    if (!getenv("ATM_BIN")) {
        fprintf(stderr, "ilmi_bench: set ATM_BIN to the directory of the programs\n");
        return 2;
    }
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);
    init_snmp("ilmi_bench");
    Result off, on;
    if (!run(false, &off) || !run(true, &on)) {
        fprintf(stderr, "ilmi_bench: the links did not come up\n");
        return 1;
    }
    printf("2 hosts x %d adapters: all links up %lld ms after sigsetup -s with ILMI off, %lld ms with ILMI on "
           "(%.1fx; goal within 10x)\n",
           ADAPTERS, off.ms, on.ms, off.ms ? double(on.ms) / double(off.ms) : 0.0);
    printf("ILMI on: %.1f ILMI PDUs per link (both directions), %u requests from the hosts, %u sent again after a "
           "retry time (goal 0)\n",
           on.pdus_per_link, on.requests, on.retried);
    printf("Get round trips through the switch's bridge to host A's agent: %.0f/s\n", on.bridge_rtt_per_s);
    return on.retried == 0 ? 0 : 1;
}
