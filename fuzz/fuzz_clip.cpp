// Classical IP frames from the network. The first byte picks the set-up: 0 a
// client, Ready, whose server call is VCI 40; 1 the ATMARP server; 2 an
// interface of PVCs only. The first two have an LLC/SNAP SVC 41 and a
// null-encapsulated SVC 42 to a peer; all have an LLC/SNAP PVC 100 and a
// null-encapsulated PVC 101 bound to IP addresses. Then records
// (fuzz_proto.h): VC index (40, 41, 42, 100, 101), split point, frame.
#include "clip.h"
#include "fuzz_proto.h"

namespace
{

const uint8_t kSrvAtm[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 0, 2, 0, 0, 0, 0x0a, 0, 0};
const uint8_t kOwnAtm[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 1, 2, 0, 0, 0, 0x0b, 0, 0};
const uint8_t kPeerAtm[20] = {0x47, 0, 5, 0x80, 0xff, 0xe1, 0, 0, 0, 0xf2, 0x15, 0, 1, 2, 0, 0, 0, 0x0c, 0, 0};

fuzz_proto fp;

void confirm(uint32_t conn, uint16_t vci)
{
    mblk_t *mp = allocb(API_IND_MSG_SIZE, BPRI_MED);
    memset(mp->b_wptr, 0, API_IND_MSG_SIZE);
    auto *m = reinterpret_cast<ApiMsg *>(mp->b_wptr);
    m->cmd = API_CON_CFM;
    m->suId = conn;
    m->spId = 7;
    m->u.conCfm.conId.vci = vci;
    mp->b_wptr += API_IND_MSG_SIZE;
    clip_uni_indication(mp);
    fp.drain();
}

/* an IP address's table entry, bound to what the caller gives */
ipmac_t *entry(uint32_t ip)
{
    uint8_t b[4], key[6];
    clip_ip_bytes(ip, b);
    clip_key(b, key);
    ipmac_t *m = nullptr;
    if (ipmac_findnew(0, key, &m) == 0 || !m)
        abort();
    m->state = IPMAC_ACTIVE;
    return m;
}

void up(int mode)
{
    bool server = mode == 1;
    clip_t *c = &fp.sc->clip;
    c->srv_ip = 0x0a000001;
    c->srv_mask = 0xffffff00;
    c->own_ip = server ? 0x0a000001 : 0x0a000002;
    memcpy(c->srv_atm_addr, kSrvAtm, 20);
    if (clip_init(0, mode == 2) != 0)
        abort();
    fp.lock();
    clip_net_up(0, server ? kSrvAtm : kOwnAtm);
    fp.unlock();
    if (mode == 0) {
        host_clock_advance(11 * (hz / 10)); /* the server-connection timer calls the server */
        fp.drain();
        fp.lock();
        clip_atm_t *a = clip_atm_find(0, kSrvAtm);
        fp.unlock();
        if (!a)
            abort();
        confirm(clip_atm_index(0, a), 40);
    }
    fp.lock();
    if (mode != 2) {
        clip_atm_t *a = nullptr;
        clip_atm_findnew(0, kPeerAtm, &a);
        if (!a)
            abort();
        for (uint32_t vci : {41u, 42u}) {
            atm_vcc_t *v = fp.vcc(vci, vci == 41 ? VC_1577_LLC : VC_1577_NULL);
            v->atm_ent = a;
            clip_atm_add_vcc(a, v);
        }
        ipmac_t *m = entry(0x0a000005);
        m->flags = IPMAC_SVC;
        m->atm_ptr = a;
    }
    for (uint32_t vci : {100u, 101u}) {
        ipmac_t *p = entry(vci == 100 ? 0x0a000009 : 0x0a00000a);
        atm_vcc_t *v = fp.vcc(vci, vci == 100 ? VC_1577_PVC_LLC : VC_1577_PVC_NULL, 0, VCC_ORIG_PVC);
        p->flags = IPMAC_PVC;
        p->atm_ptr = v;
        v->atm_ent = p;
    }
    fp.unlock();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *d, size_t n)
{
    if (n < 1)
        return 0;
    if (!fp.start())
        abort();
    static const uint32_t vcs[] = {40, 41, 42, 100, 101};
    fuzz_input in{d + 1, n - 1};
    up(d[0] % 3);
    fp.feed(in, vcs, 5);
    if (fp.sc->clip.state != CLIP_ST_IDLE)
        clip_disable(0);
    fp.stop();
    return 0;
}
