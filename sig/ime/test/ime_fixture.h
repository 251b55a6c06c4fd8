// The ILMI entity in process: the neighbours of ime_neighbours.h, a virtual
// 100 ms tick, and a scripted switch whose PDUs are coded with libnetsnmp.
// One thread.
#ifndef IME_FIXTURE_H
#define IME_FIXTURE_H

#include <gtest/gtest.h>

#include "ime_neighbours.h"

class ImeTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    /* general configuration and n SAPs (links 0..n-1, interfaces 1..n) */
    void configure(int links, U8 retries = 5, U16 retryTenths = 50, U8 addrReg = 1, U16 portDetTenths = 0);
    /* the user binds and connects a link; the AAL confirms at once when open */
    void connect(int link, bool confirm = true);
    /* a frame from the switch on a link */
    void fromSwitch(int link, const std::vector<U8> &pdu);
    /* the entity's frames since the last take */
    std::vector<ImeRecord::Frame> take();
    void tick(int n = 1);
    /* answer every request the entity has sent so far as the switch would:
     * a prefix written after the trap, an empty address table, registrations taken */
    void actAsSwitch(int link, int rounds = 20);
    U32 nLinks = 0;
    std::vector<std::vector<oid>> registered; /* atmfAddressStatus names set valid */
    std::vector<Bind> scalars;                /* Gets the switch answers; others noSuchName */
};

#endif
