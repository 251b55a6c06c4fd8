// The subagent's request handlers as the fuzz target and its seed generator
// run them: a kernel host (atmkernel, two simulated adapters, LECs 0 and 1 of
// adapter 0 enabled) in a temporary root of the process's own, the groups'
// interface indexes set as start-up would find them, and the bindings of one
// request in the target's input form. Header only.
//   input: one byte (bits 0-1: 0 Get, 1 GetNext, 2 Set, 3 GetNext), then one
//   record (fuzz_input.h) per binding: the registered subtree (its index
//   modulo 5), the sub-identifiers after its prefix (a count, then each as a
//   BER base-128 number), then for a Set the value: one type byte (fm_types)
//   and its bytes.
#ifndef FUZZ_MIB_H
#define FUZZ_MIB_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_input.h"
#include "mibagent.h"

extern char **environ;

const int fm_reqs[4] = {SNMP_MSG_GET, SNMP_MSG_GETNEXT, SNMP_MSG_SET, SNMP_MSG_GETNEXT};
const u_char fm_types[] = {ASN_INTEGER, ASN_OCTET_STR, ASN_IPADDRESS, ASN_COUNTER,
                           ASN_GAUGE,   ASN_TIMETICKS, ASN_OBJECT_ID, ASN_NULL};
constexpr int fm_ndirs = sizeof mib_directory / sizeof mib_directory[0];

struct fuzz_mib {
    std::string root;
    pid_t kernel = -1;

    int run(std::vector<std::string> argv)
    {
        std::vector<char *> a;
        for (std::string &s : argv)
            a.push_back(s.data());
        a.push_back(nullptr);
        pid_t p;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, (root + "/tools.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        int rc = posix_spawn(&p, a[0], &fa, nullptr, a.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0)
            return -1;
        if (argv[0] == FUZZ_ATM_BIN "/atmkernel") {
            kernel = p;
            return 0;
        }
        int st = -1;
        waitpid(p, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    void vr(const char *sect, const char *key, const char *val)
    {
        run({FUZZ_ATM_BIN "/vrinit", "-m", "-s", sect, "-k", key, "-v", val});
    }

    /* false when the host does not come up: the handlers then meet a missing module */
    bool start()
    {
        char tmpl[] = "/tmp/atmfuzzm.XXXXXX";
        if (!mkdtemp(tmpl))
            abort();
        root = tmpl;
        setenv("ATM_ROOT", tmpl, 1);
        run({FUZZ_ATM_BIN "/atmkernel", "-f", "-r", root, "-n", "2"});
        bool up = false;
        for (int i = 0; i < 500 && !up && kernel > 0; i++) {
            up = access((root + "/dev/lanmux").c_str(), F_OK) == 0 && get_numInterfaces() >= 0;
            if (!up)
                usleep(10000);
        }
        run({FUZZ_ATM_BIN "/vrinit", "-d", "-a", "2"});
        for (const char *s : {"/Adapter0/LEC0", "/Adapter0/LEC1"}) {
            vr(s, "Enabled", "1");
            vr(s, "ElanName", "elan1");
        }
        run({FUZZ_ATM_BIN "/lec", "-a", "0", "-u", "0"});
        run({FUZZ_ATM_BIN "/lec", "-a", "0", "-u", "1"});
        mib_tables_init();
        sonet_flag = 4;
        ifstack_flag = 2;
        atom_flag = 3;
        lec_flag = 5;
        get_cardProperties(MAX_ADAPTERS);
        /* adapter 0 at interfaces 2-4, its LECs 0 and 1 at 5 and 6 */
        ifinterfaces = 6;
        atmindex[0] = 2;
        sonetpathindex[0] = 3;
        sonetlineindex[0] = 4;
        active_atm_interfaces = active_sonetpath_interfaces = active_sonetline_interfaces = 1;
        for (int &m : lecMapping)
            m = -1;
        lecMapping[0] = 5;
        lecMapping[1] = 6;
        active_lec_interfaces = 2;
        return up;
    }
    void stop()
    {
        if (kernel > 0) {
            kill(kernel, SIGTERM);
            waitpid(kernel, nullptr, 0);
            kernel = -1;
        }
        if (!root.empty())
            (void)!system(("rm -rf " + root).c_str());
    }
};

/* one binding of the input, or null when the record does not make one */
inline SNMP_variable *fm_binding(const uint8_t *r, size_t n, int req)
{
    if (n < 2)
        return nullptr;
    const mib_dir &d = mib_directory[r[0] % fm_ndirs];
    oid name[MIB_NAMEMAX + 8];
    size_t len = d.prefix_len;
    memcpy(name, d.prefix, len * sizeof(oid));
    size_t i = 2, count = r[1];
    for (size_t k = 0; k < count && i < n && len < MIB_NAMEMAX + 8; k++) {
        oid v = 0;
        for (int g = 0; g < 5 && i < n; g++) {
            uint8_t b = r[i++];
            v = v << 7 | (b & 0x7F);
            if (!(b & 0x80))
                break;
        }
        name[len++] = v;
    }
    u_char type = ASN_NULL;
    const void *val = nullptr;
    size_t vlen = 0;
    long l = 0;
    oid o[32];
    if (req == SNMP_MSG_SET && i < n) {
        type = fm_types[r[i++] % sizeof fm_types];
        const uint8_t *v = r + i;
        size_t rest = n - i;
        switch (type) {
        case ASN_OCTET_STR:
            val = v;
            vlen = rest;
            break;
        case ASN_IPADDRESS:
            val = v;
            vlen = rest < 4 ? rest : 4;
            break;
        case ASN_OBJECT_ID:
            vlen = 0;
            for (size_t k = 0; k < rest && vlen < 32; k++)
                o[vlen++] = v[k];
            val = o;
            vlen *= sizeof(oid);
            break;
        case ASN_NULL:
            break;
        default:
            memcpy(&l, v, rest < 4 ? rest : 4);
            l = static_cast<int32_t>(l);
            val = &l;
            vlen = sizeof l;
        }
    }
    return snmp_variable_new(name, len, type, val, vlen, nullptr);
}

/* the record of a binding (name under subtree dir, Set value of type t) */
inline std::vector<uint8_t> fm_record(int dir, const oid *name, size_t len, u_char t = 0, const void *v = nullptr,
                                      size_t vlen = 0)
{
    const mib_dir &d = mib_directory[dir];
    std::vector<uint8_t> r{uint8_t(dir), uint8_t(len - d.prefix_len)};
    for (size_t i = d.prefix_len; i < len; i++) {
        uint8_t g[5];
        int k = 0;
        oid x = name[i];
        do {
            g[k++] = x & 0x7F;
            x >>= 7;
        } while (x && k < 5);
        while (k-- > 0)
            r.push_back(uint8_t(g[k] | (k ? 0x80 : 0)));
    }
    if (v || t) {
        for (size_t i = 0; i < sizeof fm_types; i++)
            if (fm_types[i] == t)
                r.push_back(uint8_t(i));
        const uint8_t *b = static_cast<const uint8_t *>(v);
        r.insert(r.end(), b, b + vlen);
    }
    return r;
}

/* one request as the master hands it over: every binding of a Get or GetNext
 * answers on its own, a Set stops at its first failure */
inline void fm_request(int req, fuzz_input &in)
{
    for (int i = 0; i < 16 && !in.empty(); i++) {
        const uint8_t *r;
        size_t n = in.record(&r);
        SNMP_variable *v = fm_binding(r, n, req);
        if (!v)
            continue;
        int st = processreq(v, req);
        if (st == SNMP_ERR_NOSUCHNAME && req != SNMP_MSG_SET)
            ssa_no_value(v, req);
        snmp_variable_free(v);
        if (st != 0 && req == SNMP_MSG_SET)
            break;
    }
}

#endif
