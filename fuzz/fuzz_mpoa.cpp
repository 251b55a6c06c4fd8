// MPOA frames from the network to the client of a Ready Ethernet LEC. The
// client knows one MPS (first byte bit 0: from a device-type TLV; else none),
// whose call is VCI 100; a remote client called on VCI 300; with bit 1 ten
// frames to a host behind the router have made a resolution request wait and
// the LEC ask for the router's MAC. Then records (fuzz_proto.h): VC index (100,
// 300, the LEC's control-direct 32 and data-direct 35), split point, frame;
// control packets get a right checksum unless its low byte is 0xFF.
#include "fuzz_lec.h"
#include "mpc.h"
#include "mpc_pkt.h"

namespace
{

const uint8_t kMps[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 3, 0, 0x20, 0x48, 0x99, 0, 0x01, 0x60};
const uint8_t kLow[20] = {0x39, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 2, 0, 0x20, 0x48, 0x10, 0, 0x70, 0x60};
const uint8_t kRouterMac[6] = {0x02, 0x52, 0x54, 0x52, 0x00, 0x01};
const uint8_t kDst[4] = {10, 10, 2, 2};
const uint32_t kElan = 0x12345;

fuzz_proto fp;
uint32_t g_daemon_id;

void call_in(const uint8_t *calling, uint16_t vci)
{
    ApiMsg m = {};
    m.cmd = API_CON_IND;
    m.spId = ++g_daemon_id;
    ApiConReq *b = &m.u.conReq;
    b->aal = ApiAal{0x0F, 0, 0, 1, 1536, 1536};
    b->blli.flags = BLLI_L2;
    b->blli.l2 = 12;
    b->trfc.flagsA = 9;
    b->trfc.flagsB = 12;
    b->trfc.fpcr01 = b->trfc.bpcr01 = 100000;
    atmInitAddrIe(fp.sc->mpc.mpc_atm_addr, &b->cdPty, 20);
    atmInitAddrIe(calling, &b->cgPty, 20);
    b->conId = ApiConId{1, 0, vci};
    fp.from_daemon(m);
}

void discover()
{
    uint8_t tlv[5 + 22 + 6];
    mpc_put32(tlv, MPOA_TLV_TYPE);
    tlv[4] = 22 + 6;
    tlv[5] = MPOA_DEV_MPS;
    tlv[6] = 1;
    memcpy(tlv + 7, kMps, 20);
    memcpy(tlv + 27, kRouterMac, 6);
    fp.lock();
    mpc_device_discovery(0, 0, kRouterMac, tlv, 1);
    fp.unlock();
}

/* an IP frame from the LEC's stream to the router */
void send()
{
    uint8_t f[14 + 40] = {};
    memcpy(f, kRouterMac, 6);
    memcpy(f + 6, fp.sc->lec[0].mac_addr, 6);
    f[12] = 0x08;
    uint8_t *ip = f + 14;
    ip[0] = 0x45;
    mpc_put16(ip + 2, 40);
    ip[8] = 64;
    ip[9] = 1;
    const uint8_t src[4] = {10, 10, 1, 2};
    memcpy(ip + 12, src, 4);
    memcpy(ip + 16, kDst, 4);
    mpc_put16(ip + 10, mpoa_cksum(ip, 20));
    mblk_t *mp = allocb(sizeof f, BPRI_MED);
    memcpy(mp->b_wptr, f, sizeof f);
    mp->b_wptr += sizeof f;
    mpoalkp(0, 0, mp, mp->b_rptr, nullptr);
    fp.drain();
}

void up(uint8_t sel)
{
    g_daemon_id = 0;
    lec_ready(fp, false);
    fp.lock();
    mpc_net_up(0, fp.addr);
    fp.unlock();
    fp.sc->lec[0].elan_id = kElan;
    if (mpc_enable(0, 0) != 0)
        abort();
    fp.lock();
    mpc_lec_up(0, 0, kElan, fp.sc->lec[0].mac_addr, 1500);
    fp.unlock();
    if (sel & 1)
        discover();
    call_in(kMps, 100);
    call_in(kLow, 300);
    /* the MPS's first frame: a purge reply, which changes nothing */
    static const uint8_t heard[8 + 28 + 20] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x5E, 0x00, 0x03};
    uint8_t h[sizeof heard];
    memcpy(h, heard, sizeof h);
    uint8_t *p = h + 8;
    mpc_put16(p, 3);
    mpc_put16(p + 2, 0x0800);
    p[9] = 32;
    mpc_put16(p + 10, 48);
    p[16] = 1;
    p[17] = NHRP_PURGE_REPLY;
    p[18] = 20;
    memcpy(p + 28, kMps, 20);
    mpoa_set_cksum(p, 48);
    fp.rx(100, h, sizeof h, 0);
    if (sel & 2)
        for (int i = 0; i < 10; i++)
            send();
}

/* a control packet's checksum is made right, so that mutations reach the parser */
void fix_cksum(uint8_t *f, size_t n, uint32_t vci)
{
    if ((vci == 100 || vci == 300) && n >= MPOA_LLC_LEN + 14 && memcmp(f, mpoa_llc_ctl, MPOA_LLC_LEN) == 0 &&
        f[MPOA_LLC_LEN + 13] != 0xFF) {
        mpoa_set_cksum(f + MPOA_LLC_LEN, n - MPOA_LLC_LEN);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *d, size_t n)
{
    if (n < 1)
        return 0;
    mpoa_test = 1;
    mpc_tst = 0;
    if (!fp.start())
        abort();
    static const uint32_t vcs[] = {100, 300, 32, 35};
    fuzz_input in{d + 1, n - 1};
    up(d[0]);
    fp.feed(in, vcs, 4, fix_cksum);
    fp.stop();
    return 0;
}
