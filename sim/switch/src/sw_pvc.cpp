/*
 * Permanent cross-connects: (port a, VCI a) <-> (port b, VCI b), added from
 * the configuration file or the control socket, and the configuration reader.
 * Event-loop thread only.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "atmswitch_client.h"
#include "sw_core.h"

// Forwards frames between two fixed circuits in both directions. sw_pvc_add claims both ends for
// the pvc module with the entry as cookie; sw_pvc_rx gets the entry back with each frame and sends
// out of the other end; sw_pvc_del finds it through the claim on either end. The claims hold plain
// pointers, so an entry must live as long as both of them. sw_config_load reads the start-up
// statements and passes them to sw_pvc_add or to the port, signalling, address and ILMI code.
struct sw_pvc_ent {
    int port[2];
    uint16_t vci[2];
};

// Owns the entries. They are held by pointer so that growth of the vector leaves the addresses in
// the claims valid.
static std::vector<std::unique_ptr<sw_pvc_ent>> sw_pvcs;

static void sw_pvc_rx(int port, uint16_t vci, uint16_t flags, const uint8_t *data, size_t len, void *cookie)
{
    const sw_pvc_ent *e = static_cast<const sw_pvc_ent *>(cookie);
    // side is the end to send to. For 2/100 <-> 3/200, a frame from 2/100 gives 1 and goes to
    // 3/200, one from 3/200 gives 0. Port and VCI are both compared, since the two ends may share
    // a port.
    int side = (e->port[0] == port && e->vci[0] == vci) ? 1 : 0;
    sw_send(e->port[side], e->vci[side], flags, data, len);
}

static const sw_module sw_pvc_mod = {"pvc", sw_pvc_rx, nullptr, nullptr};

int sw_pvc_init(int) { return sw_register(&sw_pvc_mod); }

int sw_pvc_add(int pa, uint16_t va, int pb, uint16_t vb, uint8_t traffic)
{
    if (!sw_port_get(pa) || !sw_port_get(pb) || va == 0 || vb == 0 || (pa == pb && va == vb))
        return EINVAL;
    if (traffic != SWC_TRAFFIC_RAW && traffic != SWC_TRAFFIC_LANE && traffic != SWC_TRAFFIC_LLC)
        return EINVAL;
    if (sw_lookup(pa, va) || sw_lookup(pb, vb))
        return EBUSY;
    auto e = std::make_unique<sw_pvc_ent>(sw_pvc_ent{{pa, pb}, {va, vb}});
    if (sw_claim_vc(&sw_pvc_mod, pa, va, traffic, e.get()) != 0)
        return EBUSY;
    if (sw_claim_vc(&sw_pvc_mod, pb, vb, traffic, e.get()) != 0) {
        // The first claim is undone before e is freed on return, or it would keep a pointer to
        // freed memory.
        sw_release_vc(&sw_pvc_mod, pa, va);
        return EBUSY;
    }
    sw_log("pvc %d/%u <-> %d/%u added", pa, va, pb, vb);
    sw_pvcs.push_back(std::move(e));
    return 0;
}

int sw_pvc_del(int port, uint16_t vci)
{
    const sw_claim *cl = sw_lookup(port, vci);
    // The cookie is an sw_pvc_ent only on this module's claims, so mod is tested before the cast.
    if (!cl || cl->mod != &sw_pvc_mod)
        return ENOENT;
    const sw_pvc_ent *e = static_cast<const sw_pvc_ent *>(cl->cookie);
    // Both claims go before the entry does. The log line also has to come before the erase, which
    // frees e.
    for (int i = 0; i < 2; ++i)
        sw_release_vc(&sw_pvc_mod, e->port[i], e->vci[i]);
    sw_log("pvc %d/%u <-> %d/%u removed", e->port[0], e->vci[0], e->port[1], e->vci[1]);
    for (auto it = sw_pvcs.begin(); it != sw_pvcs.end(); ++it)
        if (it->get() == e) {
            sw_pvcs.erase(it);
            break;
        }
    return 0;
}

static bool sw_parse_num(const char *s, long lo, long hi, long *out)
{
    if (!s || !*s)
        return false;
    char *end;
    // strtol reports overflow through errno and never clears it. "12x" fails on *end, and *out is
    // written only on success.
    errno = 0;
    long v = strtol(s, &end, 10);
    if (errno || *end || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

static bool sw_parse_traffic(const char *s, uint8_t *t)
{
    static const struct {
        const char *name;
        uint8_t t;
    } names[] = {{"raw", SWC_TRAFFIC_RAW}, {"lane", SWC_TRAFFIC_LANE}, {"llc", SWC_TRAFFIC_LLC}};
    for (const auto &n : names)
        if (strcmp(s, n.name) == 0) {
            *t = n.t;
            return true;
        }
    return false;
}

/*
 * One statement per line, '#' starts a comment:
 *   pvc PORT VCI PORT VCI [raw|lane|llc]
 *   port PORT down|up
 *   signalling PORT [uni30|uni31] [cc=T] [poll=T] [noresponse=T] [keepalive=T] [idle=T]
 *   prefix PORT PREFIX      (13 bytes in hex, dots allowed)
 *   address PORT ADDRESS    (20 bytes in hex, dots allowed)
 *   ilmi PORT WORD [ARGS]   (ILMI triggers, as atmswitchctl ilmi)
 *   srvcreg ...             (the ILMI service registry, as atmswitchctl srvcreg)
 * Returns 0, or -1 after logging the file, line and fault.
 */
int sw_config_load(const char *path)
{
    FILE *f = fopen(path, "r");
    if (!f) {
        sw_log("cannot open configuration %s: %s", path, strerror(errno));
        return -1;
    }
    char line[512];
    int lineno = 0, rc = 0;
    long maxport = (long)sw_ports.size() - 1;
    // Stops at the first fault. Statements before it stay in force, and main then gives up the
    // start.
    while (rc == 0 && fgets(line, sizeof line, f)) {
        ++lineno;
        // A missing newline is fine at the end of the file; elsewhere the line did not fit in 511
        // bytes.
        if (!strchr(line, '\n') && !feof(f)) {
            sw_log("%s:%d: line too long", path, lineno);
            rc = -1;
            break;
        }
        if (char *h = strchr(line, '#'))
            *h = 0;
        char *tok[8];
        int n = 0;
        char *save = nullptr;
        for (char *t = strtok_r(line, " \t\r\n", &save); t; t = strtok_r(nullptr, " \t\r\n", &save)) {
            // A ninth word only sets n to 9: tok stays in bounds, and the statements below refuse
            // that count.
            if (n == 8) {
                n = 9;
                break;
            }
            tok[n++] = t;
        }
        if (n == 0)
            continue;
        long pa, va, pb, vb;
        if (strcmp(tok[0], "pvc") == 0) {
            uint8_t traffic = SWC_TRAFFIC_RAW;
            // The count is tested first, so tok entries that were not filled are never read.
            if ((n != 5 && n != 6) || !sw_parse_num(tok[1], 0, maxport, &pa) || !sw_parse_num(tok[2], 1, 65535, &va) ||
                !sw_parse_num(tok[3], 0, maxport, &pb) || !sw_parse_num(tok[4], 1, 65535, &vb) ||
                (n == 6 && !sw_parse_traffic(tok[5], &traffic))) {
                sw_log("%s:%d: bad pvc statement", path, lineno);
                rc = -1;
            } else if (int e = sw_pvc_add((int)pa, (uint16_t)va, (int)pb, (uint16_t)vb, traffic)) {
                sw_log("%s:%d: pvc %ld/%ld <-> %ld/%ld: %s", path, lineno, pa, va, pb, vb, strerror(e));
                rc = -1;
            }
        } else if (strcmp(tok[0], "port") == 0) {
            if (n != 3 || !sw_parse_num(tok[1], 0, maxport, &pa) ||
                (strcmp(tok[2], "down") != 0 && strcmp(tok[2], "up") != 0)) {
                sw_log("%s:%d: bad port statement", path, lineno);
                rc = -1;
            } else {
                sw_port_set_admin((int)pa, strcmp(tok[2], "up") == 0);
            }
        } else if (strcmp(tok[0], "signalling") == 0) {
            swc_sig_set ss{};
            // why keeps the first fault and skips the later parsing. "signalling 3 uni31" has n 3,
            // so one word goes to swc_sig_parse.
            const char *why = n < 2 || n > 8 ? "expected signalling PORT SETTING..." : nullptr;
            if (!why && !sw_parse_num(tok[1], 0, maxport, &pa))
                why = "bad port";
            if (!why)
                why = swc_sig_parse(n - 2, tok + 2, &ss);
            ss.port = (int32_t)pa;
            if (why || sw_sig_set(&ss) != 0) {
                sw_log("%s:%d: bad signalling statement: %s", path, lineno, why ? why : "refused");
                rc = -1;
            }
        } else if (strcmp(tok[0], "prefix") == 0 || strcmp(tok[0], "address") == 0) {
            // Both statements share this branch and differ in length, 13 bytes or SWC_ADDR_LEN,
            // and in the call that takes them.
            bool prefix = tok[0][0] == 'p';
            uint8_t a[SWC_ADDR_LEN];
            int e = 0;
            if (n != 3 || !sw_parse_num(tok[1], 0, maxport, &pa) ||
                !swc_parse_addr(tok[2], a, prefix ? 13 : SWC_ADDR_LEN))
                e = EINVAL;
            else
                e = prefix ? sw_uni_prefix((int)pa, a) : sw_uni_addr((int)pa, a, true);
            if (e) {
                sw_log("%s:%d: bad %s statement: %s", path, lineno, tok[0],
                       e == EINVAL ? (prefix ? "expected prefix PORT 13-BYTE-HEX" : "expected address PORT 20-BYTE-HEX")
                                   : strerror(e));
                rc = -1;
            }
        } else if (strcmp(tok[0], "ilmi") == 0 || strcmp(tok[0], "srvcreg") == 0) {
            std::string why;
            // The count test comes first because an n of 9 would send the callee past the 8
            // entries of tok.
            if (n > 8 || sw_ilmi_statement(n, tok, &why) != 0) {
                sw_log("%s:%d: bad %s statement: %s", path, lineno, tok[0], n > 8 ? "too many words" : why.c_str());
                rc = -1;
            }
        } else {
            sw_log("%s:%d: unknown statement \"%s\"", path, lineno, tok[0]);
            rc = -1;
        }
    }
    fclose(f);
    return rc;
}
