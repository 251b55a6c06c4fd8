// The LECS beside a real LES in one kernel host: the binding of a client's
// ESI and selector while it joins, and a refused control-direct call that
// leaves no binding behind.
#include "les_fixture.h"
#include "lecs.h"

namespace
{

class LecsLes : public LesHost
{
protected:
    void SetUp() override
    {
        LesHost::SetUp();
        ASSERT_EQ(les_enable(0, 0, LE_LAN_8023, LE_FS_1516, "elan0", 0, 0), 0);
        struct {
            req_param_t h;
            lecs_req_t r;
        } b = {};
        b.h.prim = DAI_LECS_CFG;
        b.h.type = LECS_ENABLE;
        b.h.size = LECS_REQ_SIZE;
        b.r.atm_addr[0] = 0x47;
        b.r.lan_type = 1;
        b.r.mfs_8023 = 1;
        b.r.mfs_8025 = 2;
        ASSERT_EQ(dai_request(&b.h), 0);
        lanmux_softc[0].lecs.state = LECS_ST_OPERATIONAL;
        drain();
    }
    int kind(const Bytes &addr)
    {
        lock();
        const lecs_elan_t *e = lecs_elan_find(0, addr.data() + 13);
        int k = e ? e->kind : 0;
        unlock();
        return k;
    }
};

TEST_F(LecsLes, ARefusedControlDirectCallKeepsNoBinding)
{
    Bytes a = client_addr(1, 0), b = client_addr(2, 0);
    call_in(a, 100);
    ApiMsg r = cmd();
    ASSERT_EQ(r.cmd, static_cast<uint32_t>(API_CON_RSP));
    EXPECT_EQ(kind(a), LECS_ELAN_TEMPORARY) << "bound while it joins";

    /* the registration ATM table full: the LES refuses b after the LECS bound it */
    les_atm_t *t = les()->reg_atm_tbl;
    for (int i = 0; i < LES_TBL_BUCKETS; i++)
        if (t[i].atm_addr[0] == 0)
            t[i].atm_addr[0] = 0x39;
    call_in(b, 101);
    r = cmd();
    ASSERT_EQ(r.cmd, static_cast<uint32_t>(API_CONN_REL));
    EXPECT_EQ(r.u.rel.cause.value, 31);
    EXPECT_EQ(kind(b), 0) << "the refused client is not left bound to ELAN 0";
    EXPECT_EQ(kind(a), LECS_ELAN_TEMPORARY);
}

} // namespace
