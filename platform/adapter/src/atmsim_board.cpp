/*
 * Board ioctls of the simulated adapters: SUNI words with alarms while the
 * line is down, AAL counters and per-VCI error counters from the frames really
 * carried, card properties, error statistics cleared when the reader asks,
 * framing, VPI, MAC set and factory reset, and the redundant pair (primary and
 * backup of one host). Refusals are scripted through $ATM_ROOT/var/run/atmsim.refuse,
 * one-off counter increments through $ATM_ROOT/var/run/atmsim.count.
 * Host scheduler thread only.
 */
#include "atmsim_board.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "atmsim.h"
#include "lanmux_rec.h"
#include "sysroot.h"

namespace
{

constexpr int kStatsLen = 48892;
constexpr int kVciWords = 4095; /* word 0 of the answer is the sub-code */

struct brd_unit {
    uint8_t mac[6], factory_mac[6];
    uint32_t line_type, max_vci;
    uint32_t framing, vpi;
    int line_up, line_losses;
    clock_t_k down_since; /* lbolt when the line went down */
    uint32_t down_secs;   /* whole seconds of line loss before down_since */
    /* scripted additions, numbered as DAI callers number the words */
    uint32_t suni_add[59], err_add[6];
    /* counters that only grow */
    uint32_t tx_frames, tx_bytes, tx_cells, rx_frames, rx_bytes, rx_cells, tx_drop, rx_drop;
    uint32_t vc_opens, vc_closes, vc_refused, ioctls;
    std::vector<uint32_t> cer, pte, ofl; /* per VCI: malformed, transmit drops, receive overflows */
    /* error statistics (six words as DAI callers number them), cleared on request */
    uint32_t err[6];
    /* redundant link */
    int primary = 1, backup = -1, autoswitch;
    int switched; /* primary: its data link runs on the backup */
};

brd_unit bu[ATMSIM_MAX_ADAPTERS];
int nunits, switch_in_use;

uint32_t cells(uint32_t len) { return (len + 8 + 47) / 48; }

/* A scripted refusal: a line "adapter command sub-code errno" (sub-code -1: any)
 * is used once and removed. */
int scripted_refusal(int idx, int cmd, int sub)
{
    std::string path = atm_path("/var/run/atmsim.refuse");
    FILE *f = atm_fopen_nofollow(path.c_str(), "r");
    if (!f)
        return 0;
    std::vector<std::string> keep;
    char line[128];
    int err = 0;
    while (fgets(line, sizeof(line), f)) {
        int a, c, s, e;
        if (!err && sscanf(line, "%d %d %d %d", &a, &c, &s, &e) == 4 && a == idx && c == cmd && (s == -1 || s == sub)) {
            err = e;
            continue;
        }
        keep.push_back(line);
    }
    fclose(f);
    if (err) {
        f = atm_fopen_nofollow(path.c_str(), "w");
        if (f) {
            for (const auto &l : keep)
                fputs(l.c_str(), f);
            fclose(f);
        }
    }
    return err;
}

/* Scripted counts: lines "adapter suni|err word amount" add amount once to
 * that word (suni_stats_t or the error record as DAI callers number them). */
void scripted_counts()
{
    std::string path = atm_path("/var/run/atmsim.count");
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return;
    char line[128];
    while (fgets(line, sizeof(line), f)) {
        int a, w;
        unsigned amount;
        char kind[8];
        if (sscanf(line, "%d %7s %d %u", &a, kind, &w, &amount) != 4 || a < 0 || a >= nunits)
            continue;
        if (strcmp(kind, "suni") == 0 && w >= 0 && w < 59)
            bu[a].suni_add[w] += amount;
        else if (strcmp(kind, "err") == 0 && w >= 0 && w < 6)
            bu[a].err_add[w] += amount;
    }
    fclose(f);
    unlink(path.c_str());
}

/* seconds of line loss so far */
uint32_t loss_secs(const brd_unit &u)
{
    uint32_t s = u.down_secs;
    if (!u.line_up)
        s += static_cast<uint32_t>((lbolt - u.down_since) / hz);
    return s;
}

/* adapter answer word of SUNI word w as DAI callers number it; -1 none */
int suni_word(int w)
{
    if (w >= 1 && w <= 22)
        return w;
    if (w >= 25 && w <= 30)
        return w - 2;
    if (w >= 31 && w <= 36)
        return w + 1;
    if (w >= 37 && w <= 50)
        return w + 4;
    if (w >= 51 && w <= 58)
        return w + 7;
    return -1;
}

/* a pair goes down with its line only where there is a switch to lose */
bool down(const brd_unit &u) { return switch_in_use && !u.line_up; }

/* the primary whose backup is b, or -1 */
int primary_of(int b)
{
    for (int p = 0; p < nunits; p++)
        if (bu[p].primary && bu[p].backup == b)
            return p;
    return -1;
}

void rdlink_status(int idx, uint16_t *state, int16_t *partner)
{
    const brd_unit &u = bu[idx];
    if (u.primary) {
        *state = down(u) ? 2 : (u.switched ? 1 : 0);
        *partner = -1;
        if (u.backup >= 0 && u.backup < nunits && bu[u.backup].line_type != u.line_type)
            *partner = -2;
        return;
    }
    int p = primary_of(idx);
    *partner = static_cast<int16_t>(p);
    *state = down(u) ? 2 : (p >= 0 && bu[p].switched ? 0 : 1);
}

void fill_stats(int idx, int sub, uint32_t *w, int nwords, int reset)
{
    brd_unit &u = bu[idx];
    scripted_counts();
    auto put = [&](int i, uint32_t v) {
        if (i < nwords)
            w[i] = v;
    };
    put(0, static_cast<uint32_t>(sub));
    uint32_t alarm = u.line_up ? 0 : 1; /* no line to a switch is a lost signal */
    switch (sub) {
    /* sub-codes 0-2 are read together as GET_AAL_DRV_STATS: sub 1 word 1 gives its
     * word 0, sub 2 word 24 its word 1, sub 0 words 1-4 its words 2-5, sub 2 words
     * 1-11, 16-18 and 21-22 its words 6-16, 17-19 and 20-21 */
    case 0: /* packets and VC operations */
        put(1, u.tx_frames);
        put(2, u.rx_frames);
        put(3, u.vc_opens);
        put(4, u.vc_closes);
        break;
    case 1: /* cells sent */
        put(1, u.tx_cells);
        break;
    case 2: /* AAL5 and ATM layer: cell and frame errors stay 0 on the simulated line */
        put(9, u.tx_bytes);
        put(10, u.rx_bytes);
        put(11, u.vc_opens - u.vc_closes);
        put(12, u.vc_refused); /* words 12-15 the module does not pass on */
        put(13, u.ioctls);
        put(16, 0); /* idle cells inserted */
        put(17, 0); /* invalid VCIs */
        put(18, 0); /* invalid VPIs */
        put(21, u.rx_drop);
        put(22, u.tx_drop);
        put(24, u.rx_cells);
        break;
    case 3: { /* SUNI, set in DAI numbering and placed at the adapter's words */
        uint32_t dw[59] = {};
        /* word 1: statistics valid while a SONET/SDH framer is fitted (155 Mbit/s
         * lines); word 2: link state of a line without one */
        bool framer = u.line_type >= 4 && u.line_type <= 6;
        dw[1] = framer ? 1 : 0;
        dw[2] = framer ? 0 : alarm ^ 1u;
        static const int defects[] = {4, 5, 8, 9, 12, 13, 18}; /* LOF, LOS, RDI, AIS, LOP, path AIS, LCD */
        for (int d : defects)
            dw[d] = alarm;
        dw[22] = u.vpi;
        dw[25] = static_cast<uint32_t>(u.line_losses);
        static const int per_sec[] = {26, 27, 28, 31, 32, 34, 45, 46, 48}; /* errored and unavailable seconds */
        uint32_t secs = loss_secs(u);
        for (int c : per_sec)
            dw[c] = secs;
        for (int i = 1; i < 59; i++) {
            int aw = suni_word(i);
            if (aw >= 0)
                put(aw, dw[i] + u.suni_add[i]);
        }
        break;
    }
    case 4:
    case 5:
    case 6: {
        const std::vector<uint32_t> &v = sub == 4 ? u.cer : sub == 5 ? u.pte : u.ofl;
        for (int i = 0; i < kVciWords && i < static_cast<int>(v.size()); i++)
            put(1 + i, v[i]);
        break;
    }
    case 7:                    /* card properties */
        put(1, 0x155);         /* board kind: 155 Mbit/s */
        put(2, 0xA01);         /* hardware revision */
        put(3, u.max_vci + 1); /* VCs */
        put(4, u.line_type);
        put(5, u.line_type == 3 ? 5 : 1); /* physical layer: 5 for 25.6 Mbit/s (no SONET) */
        break;
    case 8: /* error statistics: word 1 of the request asks to clear them after the read */
        for (int i = 0; i < 6; i++) {
            put(1 + i, u.err[i] + u.err_add[i]);
            if (reset) {
                u.err[i] = 0;
                u.err_add[i] = 0;
            }
        }
        break;
    case 9: {
        uint16_t st;
        int16_t pa;
        rdlink_status(idx, &st, &pa);
        uint32_t word = static_cast<uint32_t>(st) | (static_cast<uint32_t>(static_cast<uint16_t>(pa)) << 16);
        put(1, word);
        break;
    }
    default:
        break;
    }
}

/* 0 or the errno of a refused setting */
int set_rdlink(int idx, const uint32_t *w)
{
    brd_unit &u = bu[idx];
    int primary = w[0] ? 1 : 0, backup = static_cast<int32_t>(w[1]);
    if (!primary) {
        if (idx == 0)
            return 153; /* adapter 0 must be the primary */
        if (u.switched)
            return 158;
        u.primary = 0;
        u.backup = -1;
        u.autoswitch = 0;
        return 0;
    }
    if (backup < 0)
        backup = u.backup; /* no backup named: the pairing stays, only the flags change */
    if (backup != -1) {
        if (backup >= nunits)
            return 154; /* no such adapter */
        int other = primary_of(backup);
        if (backup == idx || (bu[backup].primary && bu[backup].backup >= 0) || (other >= 0 && other != idx))
            return 159; /* not available: a primary with its own backup, or taken */
    }
    if (u.switched && backup != u.backup)
        return 158; /* the pair cannot change while the backup carries the link */
    u.primary = 1;
    u.backup = backup;
    u.autoswitch = w[2] ? 1 : 0;
    return 0;
}

int rdlink_switch(int idx)
{
    brd_unit &u = bu[idx];
    if (u.primary) {
        if (u.backup < 0)
            return 157;
        if (u.switched)
            return 158;
        if (down(bu[u.backup]))
            return 160;
        u.switched = 1;
        return 0;
    }
    int p = primary_of(idx);
    if (p < 0)
        return 157;
    if (!bu[p].switched)
        return 160;
    bu[p].switched = 0; /* the data link goes back to the primary */
    return 0;
}

} // namespace

void brd_iocack(queue_t *q, mblk_t *mp)
{
    auto *ioc = reinterpret_cast<struct iocblk *>(mp->b_rptr);
    DB_TYPE(mp) = M_IOCACK;
    ioc->ioc_error = 0;
    ioc->ioc_rval = 0;
    qreply(q, mp);
}

void brd_iocnak(queue_t *q, mblk_t *mp, int err)
{
    auto *ioc = reinterpret_cast<struct iocblk *>(mp->b_rptr);
    DB_TYPE(mp) = M_IOCNAK;
    ioc->ioc_error = err;
    ioc->ioc_rval = -1;
    ioc->ioc_count = 0;
    qreply(q, mp);
}

void brd_init(int count, const uint8_t (*mac)[6], const uint32_t *line_type, const uint32_t *max_vci, int have_switch)
{
    nunits = count;
    switch_in_use = have_switch;
    for (int i = 0; i < ATMSIM_MAX_ADAPTERS; i++) {
        bu[i] = brd_unit{};
        if (i >= count)
            continue;
        memcpy(bu[i].mac, mac[i], 6);
        memcpy(bu[i].factory_mac, mac[i], 6);
        bu[i].line_type = line_type[i];
        bu[i].max_vci = max_vci[i] ? max_vci[i] : 1023;
        bu[i].cer.assign(kVciWords, 0);
        bu[i].pte.assign(kVciWords, 0);
        bu[i].ofl.assign(kVciWords, 0);
    }
}

void brd_tx(int idx, uint32_t vci, uint32_t len, int ok)
{
    brd_unit &u = bu[idx];
    if (ok) {
        u.tx_frames++;
        u.tx_bytes += len;
        u.tx_cells += cells(len);
        return;
    }
    u.tx_drop++;
    u.err[0]++;
    if (vci < kVciWords)
        u.pte[vci]++;
}

void brd_rx(int idx, uint32_t vci, uint32_t len, int ok)
{
    brd_unit &u = bu[idx];
    if (ok) {
        u.rx_frames++;
        u.rx_bytes += len;
        u.rx_cells += cells(len);
        return;
    }
    u.rx_drop++;
    u.err[1]++;
    u.err[2]++;
    if (vci < kVciWords)
        u.ofl[vci]++;
}

/* a line "adapter 38912 primitive errno" refuses the next VC open (16) or close (18) */
int brd_vc_refusal(int idx, uint32_t primitive) { return scripted_refusal(idx, AALSPI_IOC, static_cast<int>(primitive)); }

void brd_vc(int idx, int open, int refused)
{
    brd_unit &u = bu[idx];
    if (refused)
        u.vc_refused++;
    else if (open)
        u.vc_opens++;
    else
        u.vc_closes++;
}

void brd_line(int idx, int up)
{
    brd_unit &u = bu[idx];
    if (u.line_up == up)
        return;
    u.line_up = up;
    if (!up) {
        u.line_losses++;
        u.err[3]++;
        u.down_since = lbolt;
    } else {
        u.down_secs += static_cast<uint32_t>((lbolt - u.down_since) / hz);
    }
    /* a primary that loses its line moves to its backup; with automatic
     * switch-back it returns when its line is back */
    for (int p = 0; p < nunits; p++) {
        brd_unit &pr = bu[p];
        if (!pr.primary || pr.backup < 0)
            continue;
        if (!pr.switched && !pr.line_up && bu[pr.backup].line_up)
            pr.switched = 1;
        else if (pr.switched && pr.autoswitch && pr.line_up)
            pr.switched = 0;
    }
}

void brd_ioctl(queue_t *q, int idx, mblk_t *mp)
{
    auto *ioc = reinterpret_cast<struct iocblk *>(mp->b_rptr);
    mblk_t *d = mp->b_cont;
    brd_unit &u = bu[idx];
    u.ioctls++;
    int len = d ? MBLKL(d) : 0;
    uint32_t w[4] = {0, 0, 0, 0};
    if (d)
        memcpy(w, d->b_rptr, static_cast<size_t>(len < 16 ? len : 16));
    int sub = ioc->ioc_cmd == BRDIOC_GET_STATS ? static_cast<int>(w[0]) : -1;
    int err = scripted_refusal(idx, ioc->ioc_cmd, sub);
    if (err) {
        brd_iocnak(q, mp, err);
        return;
    }
    switch (ioc->ioc_cmd) {
    case BRDIOC_GET_STATS:
        if (len < 4 || sub < 0 || sub > 9) {
            brd_iocnak(q, mp, EINVAL);
            return;
        }
        memset(d->b_rptr, 0, static_cast<size_t>(len));
        fill_stats(idx, sub, reinterpret_cast<uint32_t *>(d->b_rptr), len / 4, sub == 8 && len >= 8 && w[1] != 0);
        break;
    case BRDIOC_SET_FRAMING:
        if (len < 4 || w[0] > 1) { /* 0 SONET, 1 SDH */
            brd_iocnak(q, mp, EINVAL);
            return;
        }
        u.framing = w[0];
        break;
    case BRDIOC_SET_VPI:
        if (len < 4 || w[0] > 255) {
            brd_iocnak(q, mp, EINVAL);
            return;
        }
        u.vpi = w[0];
        break;
    case BRDIOC_SET_RDLINK:
        if (len < 12 || (err = set_rdlink(idx, w)) != 0) {
            brd_iocnak(q, mp, err ? err : EINVAL);
            return;
        }
        break;
    case BRDIOC_RDLINK_SWITCH:
        if ((err = rdlink_switch(idx)) != 0) {
            brd_iocnak(q, mp, err);
            return;
        }
        break;
    case BRDIOC_SET_MACADDR: {
        /* the request data as sent: byte 0 = 0, bytes 1-6 the new address;
         * all zero: back to the factory address */
        if (len < 7) {
            brd_iocnak(q, mp, EINVAL);
            return;
        }
        const uint8_t *m = d->b_rptr + 1;
        static const uint8_t zero[6] = {};
        if (memcmp(m, zero, 6) == 0)
            memcpy(u.mac, u.factory_mac, 6);
        else if (m[0] & 1) {
            brd_iocnak(q, mp, EINVAL); /* a group address is no station address */
            return;
        } else
            memcpy(u.mac, m, 6);
        break;
    }
    default:
        brd_iocnak(q, mp, EINVAL);
        return;
    }
    brd_iocack(q, mp);
}
