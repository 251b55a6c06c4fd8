// Brings up the daemon's UNI layer (general and DLSAP configuration, DLSAP
// enabled) and the call API over a network-side pair, in virtual time; the
// call-API tests' fixtures share it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "callapi.h"
#include "q93b_pair.h"

// Fatal assertions inside: call through ASSERT_NO_FATAL_FAILURE.
inline void ApiLayerUp(std::unique_ptr<Pair> &p, decltype(ApiWrtMsg) writer)
{
    STmrUseRealClock(0);
    static AmUiPrims prims{}; /* the layer keeps the pointer */
    AtmApiUiPrims(&prims);
    prims.staCfmMgmt = [](Pst *, AmMngmt *) -> S16 { return 0; };
    prims.staIndMgmt = [](Pst *, AmMngmt *) -> S16 { return 0; };
    prims.acntInd = [](Pst *, AmMngmt *) -> S16 { return 0; };
    amRegUiPrims(&prims);
    amActvInit(ENTAM, 0, 0, 0);
    AmMngmt g{};
    g.hdr.msgType = AM_TCFG;
    g.hdr.entity = ENTAM;
    g.hdr.elmnt = AM_STGEN;
    g.t.gen = {64, 2, 64, 8, 16, 8, {}};
    ASSERT_EQ(AmMiLamCfgReq(nullptr, &g), ROK);
    AmMngmt d{};
    d.hdr.msgType = AM_TCFG;
    d.hdr.entity = ENTAM;
    d.hdr.elmnt = AM_STDLSAP;
    d.t.dlSap.uni = AM_UNI31;
    ASSERT_EQ(AmMiLamCfgReq(nullptr, &d), ROK);
    AmMngmt c{};
    c.hdr.msgType = AM_TCNTRL;
    c.hdr.elmnt = AM_STDLSAP;
    c.cntrl = {AM_AENA, AM_SAELMNT};
    ASSERT_EQ(AmMiLamCntrlReq(nullptr, &c), ROK);
    p = std::make_unique<Pair>(AM_UNI31, 1024, amDlSapLink(0));
    ApiWrtMsg = writer;
    MsgReInit();
    ASSERT_EQ(AtmSigApiInit(1), 0);
    ApplUtilInit();
}
