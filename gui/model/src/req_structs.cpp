/*
 * Request data built from the model: LEC_INIT, LES_ENABLE, the LECS record,
 * CLIP_INIT and the bridged and routed PVCs. IP texts are read as the value
 * class reads them, so what the console shows is what it sends.
 */
#include <arpa/inet.h>
#include <string.h>

#include <ostream>

#include "atm_devices.h"
#include "dai_objects.h"
#include "vrlog.h"

// Turns model objects into the fixed-layout structures that control requests carry. The LEC, LES,
// LECS and CLIP conversions clear the whole target first and then fill it, so a field they do not
// name goes out as zero. The two PVC conversions assign field by field without that clear. ATM
// addresses go from 40 hex digits to 20 bytes, and IP texts pass through ipHost, which yields host
// byte order. bridgedPvcRequest builds on the brdg_pvc assignment and then adapts the MAC to the
// kind of LAN.
lecReqStruct &lecReqStruct::operator=(const AtmLEC &l)
{
    memset(this, 0, sizeof *this);
    lecs = static_cast<int32_t>(l.Lecs);
    // Conversion stops early when the digits run out, so the bytes it does not reach keep the
    // zeros of the memset above.
    l.atmAddr.toHex(atm, 20);
    mfs = static_cast<int32_t>(l.Mfs);
    // Copies the full width of the target, terminator and tail included, so ElanName must be at
    // least as large as lan_name.
    memcpy(lan_name, l.ElanName, sizeof lan_name);
    tr = static_cast<int32_t>(l.ElanType);
    config = static_cast<int32_t>(l.Config);
    l3_mtu = static_cast<int32_t>(l.L3Mtu);
    dflt_ubr_pcr = dflt_abr_pcr = static_cast<int32_t>(l.srv_param.pcr);
    v2_capable = selective_mcast = static_cast<int32_t>(l.V2_Capable);
    return *this;
}

lesReqStruct &lesReqStruct::operator=(const AtmLES &l)
{
    memset(this, 0, sizeof *this);
    memcpy(elan_name, l.ElanName, sizeof elan_name);
    name_strict = static_cast<int32_t>(l.ElanNameStrict);
    mfs = static_cast<int32_t>(l.Mfs);
    mfs_strict = static_cast<int32_t>(l.MfsStrict);
    lan_type = static_cast<int32_t>(l.ElanType);
    topology = 0;
    return *this;
}

lecs_req &lecs_req::operator=(const AtmLECS &l)
{
    memset(this, 0, sizeof *this);
    l.addr.toHex(atm_addr, 20);
    lan_type = static_cast<int32_t>(l.ElanType);
    mfs_8023 = static_cast<int32_t>(l.EtherMfs);
    mfs_8025 = static_cast<int32_t>(l.TRMfs);
    // Bytes 13 to 19 of the address, the six ESI bytes and the selector, are repeated in a field
    // of their own. The copy reads atm_addr, so it has to follow toHex.
    memcpy(esisel, atm_addr + 13, 7);
    elan = 0;
    return *this;
}

static uint32_t ipHost(const char *text)
{
    ipAddress a;
    std::string t = text;
    ipAddress::removeLeadZero(t);
    a = t.c_str();
    return a.hostOrder();
}

ip1577ReqStruct &ip1577ReqStruct::operator=(const AtmIP1577 &i)
{
    memset(this, 0, sizeof *this);
    srv_ip = ipHost(i.ServerIPAddress);
    srv_mask = ipHost(i.ServerIPMask);
    own_ip = ipHost(i.IPAddress);
    i.arpAddr.toHex(srv_atm_addr, 20);
    config = static_cast<int32_t>(i.Config);
    return *this;
}

brdg_pvc &brdg_pvc::operator=(const AtmBridgedPvc &p)
{
    memcpy(mac, p.mac.mac, 6);
    vci = p.vci;
    encap = p.encap;
    bcast = p.bcast;
    srv_cls = static_cast<int32_t>(p.srv.srv_cls);
    pcr = static_cast<int32_t>(p.srv.pcr);
    mcr = static_cast<int32_t>(p.srv.mcr);
    icr = static_cast<int32_t>(p.srv.icr);
    tbe = static_cast<int32_t>(p.srv.tbe);
    frtt = static_cast<int32_t>(p.srv.frtt);
    nrm = p.srv.nrm;
    trm = p.srv.trm;
    adtf = p.srv.adtf;
    cdf = p.srv.cdf;
    rif = p.srv.rif;
    rdf = p.srv.rdf;
    return *this;
}

bdgPvcReqStruct bridgedPvcRequest(const AtmBridgedPvc &p, unsigned elanType)
{
    bdgPvcReqStruct r;
    r = p;
    // A non-zero type gets each MAC byte with its bits reversed, for example 0x1a becomes 0x58.
    // The swap works on the request's copy, so the caller's PVC keeps its own bit order.
    if (elanType) {
        macAddress m(r.mac);
        m.formSwap();
        memcpy(r.mac, m.mac, 6);
    }
    return r;
}

ip_pvc &ip_pvc::operator=(const AtmRoutedPvc &p)
{
    uint32_t net = htonl(p.addr.hostOrder());
    memcpy(addr, &net, 4);
    vci = p.vci;
    encap = static_cast<uint8_t>(p.encap);
    srv_cls = 3;
    pcr = p.rate;
    vrlog << "IP: srv_param.pcr set to " << pcr << std::endl;
    // The minimum rate is granted only above 350: a rate of 350 gives 0, while 351 gives 350.
    mcr = pcr > 350 ? 350 : 0;
    icr = pcr;
    tbe = DFLT_TBE_FRTT;
    frtt = DFLT_TBE_FRTT;
    nrm = 4;
    trm = 7;
    adtf = 50;
    cdf = 3;
    rif = 15;
    rdf = 11;
    return *this;
}
