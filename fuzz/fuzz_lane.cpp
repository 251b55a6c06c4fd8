// LAN Emulation frames from the network. The first byte picks the set-up:
//   0 an Ethernet LEC, Ready: control-direct 32, control-distribute 33,
//     multicast-forward 34, data-direct 35, configure-direct 36, multicast-send
//     37, an LLC bridged PVC 200 and a VC-mux default PVC 210;
//   1 a token-ring LEC, Ready: the same control VCCs, 802.5 multicast-forward
//     34 and data-direct 35 (route learning), an 802.5 LLC bridged PVC 200;
//   2 a LES/BUS (token ring with bit 2) with one joined client: its
//     control-direct 32, the control-direct 33 of a client not yet joined,
//     the client's multicast-send 34;
//   3 the LECS, operational, beside an Ethernet LES "elan0" and a token-ring
//     LES "elan1": configure-direct 32.
// Then records (fuzz_proto.h): VC index, split point, frame.
#include "dai_proto.h"
#include "dai_req.h"
#include "fuzz_lec.h"
#include "lane_frames.h"
#include "lanmux_dai.h"
#include "lecs.h"
#include "les.h"

namespace
{

const uint8_t kClient[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 1, 0x02, 0, 0, 0, 0x11, 1, 0};
const uint8_t kClient2[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 1, 0x02, 0, 0, 0, 0x11, 2, 0};
const uint8_t kLecsAddr[20] = {0x47, 0x00, 0x79, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xa0, 0x3e, 0, 0, 0x01, 0};

fuzz_proto fp;

ApiMsg next_api()
{
    fp.drain();
    ApiMsg m = {};
    static uint8_t buf[4096];
    int cl = 0, dl = 0, t = 0;
    while (kstr_getmsg(fp.d, nullptr, 0, &cl, buf, sizeof buf, &dl, &t) == 0) {
        DRVRMSG h;
        memcpy(&h, buf, sizeof h);
        if (h.type == DRV_APICMD && dl >= 8) {
            memcpy(&m, buf + 8, std::min(static_cast<size_t>(dl - 8), sizeof m));
            return m;
        }
    }
    return m;
}

uint32_t g_daemon_id;

void les_call_in(const uint8_t *calling, uint16_t vci, uint16_t pid, const uint8_t *called)
{
    ApiMsg m = {};
    m.cmd = API_CON_IND;
    m.spId = ++g_daemon_id;
    ApiConReq *b = &m.u.conReq;
    b->aal = ApiAal{0x0F, 0, 0, 1, 1516, 1516};
    b->blli.flags = BLLI_LANE_FLAGS;
    b->blli.l3 = 0x0B;
    b->blli.ipi = 0x80;
    b->blli.oui = LANEM_OUI;
    b->blli.pid = pid;
    b->conId = {1, 0, vci};
    memcpy(b->cdPty.addr, called, 20);
    b->cdPty.flags = 1;
    memcpy(b->cgPty.addr, calling, 20);
    b->cgPty.flags = 1;
    b->cgPty.len = 20;
    fp.from_daemon(m);
}

/* the daemon confirms the module's connect request */
void confirm(const ApiMsg &req, uint16_t vci)
{
    if (req.cmd != API_CONN_REQ)
        return;
    ApiMsg c = {};
    c.cmd = API_CON_CFM;
    c.suId = req.suId;
    c.spId = ++g_daemon_id;
    c.u.conCfm.conId = {1, 0, vci};
    fp.from_daemon(c);
}

void les_up(bool tr)
{
    g_daemon_id = 0;
    fp.keep = true;
    fp.lock();
    for (int i = 0; i < LES_INSTANCES; i++)
        les_net_up(0, i, fp.addr);
    fp.unlock();
    if (les_enable(0, 0, tr ? LE_LAN_8025 : LE_LAN_8023, LE_FS_1516, "elan0", 0, 0) != 0)
        abort();
    les_t *l = &fp.sc->les[0];
    les_call_in(kClient, 32, LANE_PID_CONTROL, l->les_addr);
    next_api(); /* the response */
    std::vector<uint8_t> j =
        lane_ctl_frame(LE_REQUEST, LE_JOIN, 0, {kClient, kClient + 20}, tr ? LE_LAN_8025 : LE_LAN_8023);
    fp.rx(32, j.data(), j.size(), 0);
    confirm(next_api(), 60); /* control-distribute to the client */
    les_call_in(kClient, 34, tr ? LANE_PID_MCAST_8025 : LANE_PID_MCAST_8023, l->bus_addr);
    next_api();              /* the response */
    confirm(next_api(), 61); /* multicast-forward to the client */
    les_call_in(kClient2, 33, LANE_PID_CONTROL, l->les_addr);
    fp.keep = false;
    fp.drain();
}

struct LecsReq {
    req_param_t h;
    uint8_t data[4096];
};

int lecs_dai(int type, int size = LECS_REQ_SIZE, const uint8_t *esisel = nullptr)
{
    LecsReq r = {};
    r.h.prim = DAI_LECS_CFG;
    r.h.type = static_cast<uint16_t>(type);
    r.h.size = static_cast<uint16_t>(size);
    r.h.resp_status = REQ_NOT_SERVICED;
    auto *d = reinterpret_cast<lecs_req_t *>(r.data);
    if (type == LECS_ENABLE) {
        memcpy(d->atm_addr, kLecsAddr, 20);
        d->lan_type = 1;
        d->mfs_8023 = 1;
        d->mfs_8025 = 2;
    }
    if (esisel) {
        memcpy(d->esisel, esisel, 7);
        d->elan = 1;
    }
    dai_request(&r.h);
    return r.h.resp_status;
}

void lecs_up()
{
    const uint8_t es[7] = {0x02, 0, 0, 0, 0x11, 1, 0};
    if (lecs_dai(LECS_ENABLE) != 0)
        abort();
    lecs_dai(LECS_SET_ADDR, LECS_REQ_SIZE, es);
    fp.lock();
    lecs_net_up(0);
    for (int i = 0; i < LES_INSTANCES; i++)
        les_net_up(0, i, fp.addr);
    fp.unlock();
    /* the LESs it assigns clients to */
    les_enable(0, 0, LE_LAN_8023, LE_FS_1516, "elan0", 0, 0);
    les_enable(0, 1, LE_LAN_8025, LE_FS_4544, "elan1", 1, 1);
    lecs_dai(LECS_GO, 16);
    fp.drain();
    /* the daemon's registration answer */
    mblk_t *mp = allocb(8 + sizeof(NSAPREG), BPRI_MED);
    DRVRMSG h = {sizeof(NSAPREG), DRV_NSAPREG};
    NSAPREG r = {};
    r.action = LECS_REG_OK;
    r.addr_len = 20;
    memcpy(r.addr, kLecsAddr, 20);
    r.suId = LECS_VC_CONFIG_DIRECT;
    memcpy(mp->b_wptr, &h, 8);
    memcpy(mp->b_wptr + 8, &r, sizeof r);
    mp->b_wptr += 8 + sizeof r;
    sig_request(mp);
    fp.drain();
    fp.lock();
    fp.vcc(32, LECS_VC_CONFIG_DIRECT);
    fp.unlock();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *d, size_t n)
{
    if (n < 1)
        return 0;
    if (!fp.start())
        abort();
    static const uint32_t lec_vcs[] = {32, 33, 34, 35, 36, 37, 200, 210};
    static const uint32_t tr_vcs[] = {32, 33, 34, 35, 200};
    static const uint32_t les_vcs[] = {32, 33, 34};
    static const uint32_t lecs_vcs[] = {32};
    fuzz_input in{d + 1, n - 1};
    switch (d[0] % 4) {
    case 0:
        lec_ready(fp, false);
        fp.feed(in, lec_vcs, 8);
        break;
    case 1:
        lec_ready(fp, true);
        fp.feed(in, tr_vcs, 5);
        break;
    case 2:
        les_up(d[0] & 4);
        fp.feed(in, les_vcs, 3);
        break;
    default:
        lecs_up();
        fp.feed(in, lecs_vcs, 1);
        break;
    }
    /* as an operator would: the LESs give back their clients, held JOIN responses included */
    for (int i = 0; i < LES_INSTANCES; i++)
        les_disable(0, i);
    fp.stop();
    return 0;
}
