/*
 * Board ioctls of the simulated adapters: SUNI words with alarms while the
 * line is down, AAL counters and per-VCI error counters from the frames really
 * carried, card properties, error statistics cleared when read, framing, VPI,
 * MAC set and factory reset, and the redundant pair (primary and backup of one
 * host). Refusals are scripted through $ATM_ROOT/var/run/atmsim.refuse.
 * Host scheduler thread only.
 */
#include "atmsim_board.h"

#include <errno.h>
#include <stdio.h>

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
    /* counters that only grow */
    uint32_t tx_frames, tx_bytes, tx_cells, rx_frames, rx_bytes, rx_cells, tx_drop, rx_drop;
    uint32_t vc_opens, vc_closes, vc_refused, ioctls;
    std::vector<uint32_t> cer, pte, ofl; /* per VCI: malformed, transmit drops, receive overflows */
    /* error statistics: cleared when read */
    uint32_t err[5];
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
    FILE *f = fopen(path.c_str(), "r");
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
        f = fopen(path.c_str(), "w");
        if (f) {
            for (const auto &l : keep)
                fputs(l.c_str(), f);
            fclose(f);
        }
    }
    return err;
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

void fill_stats(int idx, int sub, uint32_t *w, int nwords)
{
    brd_unit &u = bu[idx];
    auto put = [&](int i, uint32_t v) {
        if (i < nwords)
            w[i] = v;
    };
    put(0, static_cast<uint32_t>(sub));
    uint32_t alarm = u.line_up ? 0 : 1; /* no line to a switch is a lost signal */
    switch (sub) {
    case 0: /* VC operations */
        put(1, u.vc_opens);
        put(2, u.vc_closes);
        put(3, u.vc_refused);
        put(4, u.ioctls);
        break;
    case 1: /* interrupts: one per frame carried */
        put(1, u.tx_frames + u.rx_frames);
        break;
    case 2: /* AAL5 */
        put(1, u.tx_frames);
        put(2, u.tx_bytes);
        put(3, u.tx_cells);
        put(4, u.rx_frames);
        put(5, u.rx_bytes);
        put(6, u.rx_cells);
        put(7, u.tx_drop);
        put(8, u.rx_drop);
        put(9, 0);  /* CRC errors */
        put(10, 0); /* length errors */
        put(11, u.vc_opens - u.vc_closes);
        put(16, u.tx_cells);
        put(17, u.rx_cells);
        put(18, 0); /* idle cells inserted */
        put(21, u.tx_drop);
        put(22, u.rx_drop);
        put(24, 512 * 1024); /* buffer memory */
        break;
    case 3: /* SUNI */
        put(1, u.framing);
        put(2, alarm ? 0 : 1); /* line up */
        for (int i = 3; i <= 9; i++)
            put(i, alarm); /* LOS, LOF, line AIS, line RDI, path AIS, path RDI, LCD */
        put(10, static_cast<uint32_t>(u.line_losses));
        put(17, u.tx_cells);
        put(18, u.rx_cells);
        put(20, u.tx_frames);
        put(21, u.rx_frames);
        put(22, u.vpi);
        put(23, static_cast<uint32_t>(u.line_losses));
        break;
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
        break;
    case 8: /* error statistics, cleared by the read */
        for (int i = 0; i < 5; i++) {
            put(1 + i, u.err[i]);
            u.err[i] = 0;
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
        fill_stats(idx, sub, reinterpret_cast<uint32_t *>(d->b_rptr), len / 4);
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
        /* bytes 0-5: the new address; all zero: back to the factory address */
        if (len < 6) {
            brd_iocnak(q, mp, EINVAL);
            return;
        }
        static const uint8_t zero[6] = {};
        if (memcmp(d->b_rptr, zero, 6) == 0)
            memcpy(u.mac, u.factory_mac, 6);
        else if (d->b_rptr[0] & 1) {
            brd_iocnak(q, mp, EINVAL); /* a group address is no station address */
            return;
        } else
            memcpy(u.mac, d->b_rptr, 6);
        break;
    }
    default:
        brd_iocnak(q, mp, EINVAL);
        return;
    }
    brd_iocack(q, mp);
}
