/*
 * MPS discovery from the device-type TLVs of the LECs' LE_ARP replies and
 * LE_NARPs, the per-LEC MPS entries, and keep-alive reception. Under the
 * adapter lock.
 */
#include "mpc.h"

/* on every LEC frame: the MAC compared as one 32-bit and one 16-bit word */
int mpc_find_mps_entry(int adapter, int lec, const uint8_t *mac)
{
    // Returns the index of the entry or -1. The words are filled with memcpy because a MAC inside
    // a frame need not be aligned.
    const mpc_lec_t *r = &mpc_of(adapter)->mpc_lec[lec];
    uint32_t hi;
    uint16_t lo;
    memcpy(&hi, mac, 4);
    memcpy(&lo, mac + 4, 2);
    int n = r->mps_cnt < MPC_MPS_MAX ? r->mps_cnt : MPC_MPS_MAX;
    for (int i = 0; i < n; i++) {
        uint32_t h;
        uint16_t l;
        memcpy(&h, r->mps[i].mac, 4);
        memcpy(&l, r->mps[i].mac + 4, 2);
        if (h == hi && l == lo)
            return i;
    }
    return -1;
}

int mpc_add_mps_entry(int adapter, int lec, const uint8_t *atm_addr, const uint8_t *mac)
{
    mpc_lec_t *r = &mpc_of(adapter)->mpc_lec[lec];
    // A MAC already listed is refused and keeps its stored ATM address; a full list is refused
    // too. Otherwise the index of the new entry is returned.
    if (mpc_find_mps_entry(adapter, lec, mac) >= 0 || r->mps_cnt >= MPC_MPS_MAX)
        return -1;
    mpc_mps_t *m = &r->mps[r->mps_cnt++];
    *m = mpc_mps_t{};
    memcpy(m->mac, mac, 6);
    memcpy(m->atm_addr, atm_addr, 20);
    return r->mps_cnt - 1;
}

/* the caches learnt through the MPS of this ATM address */
void mpc_purge_mps(int adapter, const uint8_t *mps_addr)
{
    mpc_atm_t *a = mpc_atm_find(adapter, mps_addr);
    if (!a)
        return;
    a->pending++; /* keeps the entry while its lists empty */
    // The list head is read afresh each round, because the removal unlinks the entry and may free
    // it.
    while (mpc_ice_t *e = a->ice_mps)
        mpc_ice_remove(adapter, e);
    while (mpc_ece_t *e = a->ece_mps) {
        atm_vcc_t *v = e->ing_ent ? mpc_find_vcc(adapter, e->ing_ent) : nullptr;
        // The ingress client is told to purge before the entry goes, since the request is built
        // from its fields. Without a VCC to that client nothing is sent.
        if (v)
            mpc_purge_req_tx(adapter, e->dst_ip, e->src_ip, e->prefix, v->vci);
        mpc_ece_remove(adapter, e);
    }
    a->pending--;
    // The raised pending count kept the removals above from freeing the entry, so the check is
    // made here once it is back down.
    mpc_atm_check_free(a);
}

// Purges all that was learnt through the MPS. With compact set the entry also leaves the list;
// with 0 it stays, as ka_tick needs.
void mpc_remove_mps_entry(int adapter, int lec, const uint8_t *mac, int compact)
{
    mpc_lec_t *r = &mpc_of(adapter)->mpc_lec[lec];
    int i = mpc_find_mps_entry(adapter, lec, mac);
    if (i < 0)
        return;
    uint8_t addr[20];
    memcpy(addr, r->mps[i].atm_addr, 20);
    mpc_purge_mps(adapter, addr);
    if (!compact)
        return;
    // Keeps the list free of gaps. Removing index 1 of three moves entry 2 to 1, clears slot 2 and
    // leaves a count of 2.
    for (int j = i; j + 1 < r->mps_cnt; j++)
        r->mps[j] = r->mps[j + 1];
    r->mps[r->mps_cnt - 1] = mpc_mps_t{};
    r->mps_cnt--;
}

void mpc_device_discovery(int adapter, int lec, const uint8_t *mac, const uint8_t *tlv, int add)
{
    mpc_t *c = mpc_of(adapter);
    if (!c->mpc_ready || lec < 0 || lec >= MPC_LECS || !c->mpc_lec[lec].enabled)
        return;
    if (mpc_get32(tlv) != MPOA_TLV_TYPE)
        return;
    size_t tlen = tlv[MPOA_TLV_LEN_OFF];
    uint8_t dev = tlen >= 1 ? tlv[MPOA_TLV_DEV_OFF] : 0;
    // 22 bytes are the least that hold the device type, the MAC count and the 20-byte ATM address.
    if ((dev != MPOA_DEV_MPS && dev != MPOA_DEV_BOTH) || tlen < 2 + 20)
        return;
    /* the MAC list, bounded by the TLV's length */
    size_t macs = dev == MPOA_DEV_MPS ? 27 : 47;
    // The count in the TLV is cut to what its length can hold. For an MPS with tlen 34, 5 + 34 -
    // 27 leaves 12 bytes, so a count of 5 becomes 2.
    size_t room = 5 + tlen > macs ? (5 + tlen - macs) / 6 : 0;
    size_t n = tlv[MPOA_TLV_NMAC] < room ? tlv[MPOA_TLV_NMAC] : room;
    const uint8_t *list = tlv + macs;
    // With no MAC list in the TLV, the MAC passed in by the caller is the one of the MPS.
    if (!tlv[MPOA_TLV_NMAC]) {
        list = mac;
        n = 1;
    }
    for (size_t i = 0; i < n; i++) {
        if (add)
            mpc_add_mps_entry(adapter, lec, tlv + MPOA_TLV_MPS, list + 6 * i);
        else
            mpc_remove_mps_entry(adapter, lec, list + 6 * i, 1);
    }
}

void mpc_keep_alive(int adapter, const uint8_t *p, size_t len, atm_vcc_t *vcc)
{
    mpc_t *c = mpc_of(adapter);
    if (mpc_tst == 1)
        return;
    if (len < 54) {
        c->short_pkts++;
        return;
    }
    // Only one layout is accepted: extensions at 48, the first a keep-alive one with a 2-byte
    // value. That puts the lifetime at 52 and explains the minimum of 54.
    if (mpc_get16(p + 14) != 48 || mpc_get16(p + 48) != MPOA_EXT_KA || mpc_get16(p + 50) != 2)
        return;
    auto *own = static_cast<const mpc_atm_t *>(vcc->atm_ent);
    if (!own || memcmp(own->atm_addr, p + NHRP_SRC_NBMA, 20) != 0) /* only from the MPS on this VCC */
        return;
    uint16_t life = mpc_get16(p + 52);
    uint32_t seq = mpc_get32(p + 24);
    // One MPS may be listed under several LECs and with several MACs, so each entry with its
    // address is refreshed.
    for (int l = 0; l < MPC_LECS; l++) {
        mpc_lec_t *r = &c->mpc_lec[l];
        for (int i = 0; i < r->mps_cnt && i < MPC_MPS_MAX; i++) {
            mpc_mps_t *m = &r->mps[i];
            if (memcmp(m->atm_addr, p + NHRP_SRC_NBMA, 20) != 0)
                continue;
            // The sequence number must rise. With 7 stored, 6 and 7 are ignored and 8 is taken; a
            // stored 0 accepts any.
            if (m->ka_seq && m->ka_seq >= seq)
                continue;
            m->ka_seq = seq;
            m->ka_left = life;
        }
    }
}
