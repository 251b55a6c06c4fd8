// The daemon brought up in process as on a host with one adapter: the module's
// revision and port definition, then sigsetup's global and port configuration
// (its defaults, ILMI on), so the link's stack is generated and its call-API
// SAPs are bound. No module is open: what the daemon writes back goes nowhere.
// Taken down again as its global restart does, without reopening the module.
#ifndef SIGD_INPROC_H
#define SIGD_INPROC_H

#include <cstdlib>
#include <cstring>
#include <vector>

#include "callapi.h"
#include "drvrmsg.h"
#include "q93b.h"
#include "qsaal_kit.h"
#include "sigapi.h"
#include "sigd.h"
#include "ume.h"

/* a driver message of this type and body */
inline void sigd_send(U32 type, const void *body, size_t n)
{
    std::vector<U8> b(static_cast<const U8 *>(body), static_cast<const U8 *>(body) + n);
    ProcessMsg(type, U32(b.size()), b.data());
}

/* a DAI request of sigsetup's: the 24-byte header, then the payload; its answer status */
inline U16 sigd_dai(U16 prim, U16 type, U8 link, const void *pl, size_t n)
{
    std::vector<U8> m(24 + n);
    U16 size = U16(m.size());
    memcpy(&m[0], &prim, 2);
    memcpy(&m[2], &type, 2);
    m[4] = link;
    memcpy(&m[6], &size, 2);
    memcpy(&m[24], pl, n);
    ProcessMsg(DRV_DAI, U32(m.size()), m.data());
    U16 status;
    memcpy(&status, &m[14], 2);
    return status;
}

inline void sigd_up(void)
{
    STmrUseRealClock(0);
    if (SysServInit() != ROK)
        abort();
    SigRegHandlers();
    PhysLnkCnt = 1;
    lnkmgmt.links = 1;
    SRegInit(ENT_AAL_ACT, 0, aalActvInit);
    SRegInit(ENT_UM, 0, umActvInit);
    SRegInit(ENT_AS, 0, asActvInit);
    SRegInit(ENT_AM, 0, amActvInit);
    if (AllocSigPortDefs(1) != ROK)
        abort();
    SigApiDef rev = {SIG_API_REVISION};
    sigd_send(DRV_APIDEF, &rev, sizeof rev);
    AtmPortDef pd = {};
    pd.three = 3;
    pd.api_type = 2;
    pd.drv_kind = 8;
    pd.line_rate = 155;
    pd.max_vci = 1024;
    pd.max_vci_bits = 10;
    pd.pvc_vci_limit = 255;
    pd.max_vpi_bits = 8;
    memcpy(pd.esi, "\x02\x00\x00\x00\x00\x01", 6);
    sigd_send(DRV_PORTDEF, &pd, sizeof pd);
    sigGlblCfg_s g = {1, 0, 16, 32, 8, 32}; /* a small host: few calls to set up each time */
    sigd_dai(0x22, 1, 0, &g, sizeof g);
    sigPortCfg_s c = LnkPort(0)->cfg; /* the defaults, as sigsetup writes them */
    c.Type = 0;
    c.Port = 0;
    U8 pl[320 - 24] = {};
    memcpy(pl, &c, sizeof c);
    sigd_dai(0x22, 2, 0, pl, sizeof pl);
}

inline void sigd_down(void)
{
    memset(lnkmgmt.lnkState, 0, sizeof lnkmgmt.lnkState);
    memset(lnkmgmt.sapMark, 0, sizeof lnkmgmt.sapMark);
    FreeSigPortDefs();
    lnkmgmt = LnkMgmt{};
    SysCfg.MaxPtToPt = 0;
    amShutdown();
    FreeApplElemQue();
    FreeApiElemQue();
    SysReInit();
    PortMemReInit();
    ApiReqReInit();
    MacIOReInit();
    MsgReInit();
}

#endif
