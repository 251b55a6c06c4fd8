/*
 * Reading the configuration file into atmDevices: global signalling
 * limits, then per adapter the physical, signalling, LEC, LES, LECS and
 * Classical IP sections with the PVC files and ELAN client tables they name.
 * The signalling record comes from the signalling reader, with the console's
 * own differences on top.
 */
#include <string.h>

#include <fstream>
#include <ostream>
#include <string>

#include "pdf_edit.h"
#include "sigcfg.h"
#include "sysroot.h"
#include "vrlog.h"

// Loads the configuration file into the shared atmDevices records, adapter by adapter. The
// adapter's own section is opened first as a test of its presence; if that fails, the adapter is
// skipped and its records keep what they held. The readers then open their own sections through
// the one shared handle, so each open ends the previous section, and a section's keys must be read
// before the next open. PVC and client lists are emptied before their files are read, so a
// repeated read does not double them.
void DriverPdfEdit::ReadPdf()
{
    vrlog << "Reading PDF." << std::endl;
    ReadGlobalSig();
    for (short n = 0; n < ATM_MAX_ADAPTERS; n++) {
        std::string p = sectPath(n);
        if (!OpenKey(p.data(), SECT_READ, false)) {
            vrlog << "ReadPdf: OpenKey(" << p << ") failed." << std::endl;
            continue;
        }
        ReadPhysical(n);
        ReadSig(n);
        ReadLECs(n);
        ReadLESs(n);
        ReadLECSs(n);
        ReadIP1577(n);
    }
    CloseKey();
}

// Without the section the global limits stay as they are. The lengths must match the types, 1 for
// T_CHAR, 2 for T_SHORT and 4 for T_LONG, or QueryValue refuses the read.
void DriverPdfEdit::ReadGlobalSig()
{
    if (!OpenKey("/GlobalSigParams0", SECT_READ, false))
        return;
    sigGlblCfg_s &g = atmDevices.glbl;
    QueryValue("DaiRev", &g.DaiRev, T_CHAR, 1, true);
    QueryValue("MaxUsrSaps", &g.MaxUsrSaps, T_SHORT, 2, true);
    QueryValue("MaxMptEndpts", &g.MaxMptEndpts, T_LONG, 4, true);
    QueryValue("MaxPtToMpt", &g.MaxPtToMpt, T_LONG, 4, true);
    QueryValue("MaxPtToPt", &g.MaxPtToPt, T_LONG, 4, true);
}

void DriverPdfEdit::ReadPhysical(short n)
{
    AtmPhy &p = atmDevices.phy[n];
    std::string s = sectPath(n);
    if (!OpenKey(s.data(), SECT_READ, false)) {
        vrlog << "ReadPhysical: OpenKey(" << s << ") failed." << std::endl;
        return;
    }
    QueryValue("InterruptNumber", &p.InterruptNumber, T_LONG, 4, true);
    QueryValue("Framing", &p.Framing, T_LONG, 4, true);
    QueryValue("VPI", &p.VPI, T_LONG, 4, true);
    // Opening this subsection closes the adapter section, so the keys above have to be read before
    // this point.
    s = sectPath(n, "RedundantLink0");
    if (!OpenKey(s.data(), SECT_READ, false)) {
        vrlog << "ReadPhysical: OpenKey(" << s << ") failed." << std::endl;
        return;
    }
    QueryValue("RLPrimary", &p.RLPrimary, T_INT, 4, true);
    QueryValue("RLBackup", &p.RLBackup, T_INT, 4, true);
    QueryValue("RLAutoSwitch", &p.RLAutoSwitch, T_INT, 4, true);
    // The ed fields are brought level with the values just read. This is reached only when the
    // RedundantLink0 section opened; otherwise both sets stay as they were.
    p.edRLPrimary = p.RLPrimary;
    p.edRLBackup = p.RLBackup;
    p.edRLAutoSwitch = p.RLAutoSwitch;
}

/* A key present with a value in the open section (nothing reported). */
static bool present(SectHandle *h, const char *key)
{
    char buf[64];
    // Calls ReadKey directly instead of QueryValue, so a missing key neither changes status nor
    // raises a message box. A null handle counts as not present.
    return h && ReadKey(h, key, buf, T_ASCII, sizeof buf) == 0;
}

// Fills the signalling record in layers: RdPortCfg first, then the keys of Signalling0, then
// UniRev from the Q2931 section, where a later layer overrides an earlier one. If neither
// signalling section opens, the record is left untouched.
void DriverPdfEdit::ReadSig(short n)
{
    AtmSig &s = atmDevices.sig[n];
    std::string sig0 = sectPath(n, "Signalling0");
    std::string sig = sectPath(n, "Signalling");
    // The plain Signalling section is tried only when Signalling0 fails. Both opens are mere
    // tests, so the section is closed again before RdPortCfg runs.
    bool any = OpenKey(sig0.data(), SECT_READ, false) || OpenKey(sig.data(), SECT_READ, false);
    CloseKey();
    if (!any) {
        vrlog << "Open /Adapter" << n << "/Signalling0 section failed, USING DEFAULTs" << std::endl;
        vrlog << "Exiting ReadSig, Line " << __LINE__ << std::endl;
        return;
    }
    /* the signalling reader's keys and fallbacks (it looks at Signalling0 first) */
    if (conf_file[0] == '\0')
        snprintf(conf_file, sizeof conf_file, "%s", pdfFileName.c_str());
    // RdPortCfg works on the whole port record, so this timer is saved before the call and put
    // back after it.
    uint32_t t310 = s.port.SigTmr[SIGTMR_T310];
    RdPortCfg(&s.port, static_cast<uint8_t>(n));
    s.port.SigTmr[SIGTMR_T310] = t310; /* the console does not read it */

    static const struct {
        const char *sub, *fail, *ok;
    } subs[] = {{"Signalling0/Q2931Section0", "/Signalling0/Q2931 section fail, USING DEFAULT", nullptr},
                {"Signalling0/QSaalSection0", "/Signalling0/QSaal section failed, USING DEFAULT",
                 "/Signalling0/QSaal section succeeded!"},
                {"Signalling0/IlmiSection0", "/Signalling0/Ilmi section fail, USING DEFAULT", nullptr}};
    // These opens only report which subsections exist; no key is read. Just the QSaal entry has a
    // success text, hence the test of sb.ok. The loop moves the shared handle, which is why
    // Signalling0 is opened again below.
    for (const auto &sb : subs) {
        std::string p = sectPath(n, sb.sub);
        bool ok = OpenKey(p.data(), SECT_READ, false);
        if (!ok)
            vrlog << "Open /Adapter" << n << sb.fail << std::endl;
        else if (sb.ok)
            vrlog << "Open /Adapter" << n << sb.ok << std::endl;
    }

    // With only a plain Signalling section the method ends here, leaving what RdPortCfg read and
    // the restored timer.
    if (!OpenKey(sig0.data(), SECT_READ, false)) {
        vrlog << "Exiting ReadSig, Line " << __LINE__ << std::endl;
        return;
    }
    QueryValue("Enabled", &s.Enabled, T_LONG, 4, true);
    uint8_t adm;
    // The value goes through a local byte, so a failed read keeps the status that RdPortCfg
    // stored.
    if (QueryValue("DaiAdminStatus", &adm, T_CHAR, 1, true))
        s.port.AdmStatus = adm;
    // An old key name leads only to a log line, and only when the new name is absent; its value is
    // not taken here.
    if (!present(sect, "AddressRegistration") && present(sect, "Ilmi"))
        vrlog << "Please update vrconf to use KEY AddressRegistration instead of Ilmi" << std::endl;
    if (!present(sect, "PortChangeDetect") && present(sect, "NoMibSync"))
        vrlog << "Please update vrconf to use KEY PortChangeDetect instead of NoMibSync" << std::endl;
    // Starts at 31 in case the key is missing. Two spellings are accepted: 0 or 30 is stored as 2,
    // 1 or 31 as 3, and 2 or 40 as 4. With another number port.UniRev keeps RdPortCfg's value.
    int32_t uni = 31;
    QueryValue("UniRev", &uni, T_LONG, 4, true);
    switch (uni) {
    case 0:
    case 30:
        s.port.UniRev = 2;
        break;
    case 1:
    case 31:
        s.port.UniRev = 3;
        break;
    case 2:
    case 40:
        s.port.UniRev = 4;
        break;
    default:
        vrlog << "*** Unexpected UniRev value: " << uni << std::endl;
    }
    // Holds the number as it was read, not the code chosen in the switch: a file value of 30 gives
    // 30 here and 2 in port.UniRev.
    s.UniRev = static_cast<uint32_t>(uni);
    /* the prefix is stored whatever the address registration */
    uint8_t prefix[13] = {};
    // The first branch is empty because a successful read has already filled prefix. IlmiPrefix is
    // tried only if NetPrefix fails, and ReadKey is used directly so that a missing key brings up
    // no message box.
    if (ReadKey(sect, "NetPrefix", prefix, T_HEX, 13) == 0) {
    } else if (ReadKey(sect, "IlmiPrefix", prefix, T_HEX, 13) == 0) {
        vrlog << "Please update vrconf to use KEY NetPrefix instead of IlmiPrefix" << std::endl;
    } else {
        // Cleared again in case a failed read left some bytes behind; the fallback prefix is 0x47
        // followed by twelve zeros.
        memset(prefix, 0, sizeof prefix);
        prefix[0] = 0x47;
        vrlog << "WARNING: link " << n << ", Address Registration disabled,"
              << "but no NetPrefix configured" << std::endl
              << "\tUsing  atm_addr:";
        // Used only to turn the 13 bytes into text for the log.
        atmAddress a;
        a.fromHex(prefix, 13);
        vrlog << a.addr << std::endl;
    }
    memcpy(s.port.NetPrefix, prefix, sizeof prefix);
    s.port.prefixKind = 2;
    s.port.prefixLen = 13;
    s.port.Port = static_cast<uint8_t>(n);

    std::string q = sectPath(n, "Signalling0/Q2931Section0");
    if (OpenKey(q.data(), SECT_READ, false)) {
        int32_t word;
        // This key holds the stored code itself, not the spellings accepted above, and it
        // overrides them. Codes 2, 3 and 4 set s.UniRev to 30, 31 and 40: 28 + 2 is 30 and 28 + 3
        // is 31, while 4 is handled apart. Other values reach port.UniRev but leave s.UniRev
        // alone.
        if (ReadKey(sect, "UniRev", &word, T_LONG, 4) == 0) {
            s.port.UniRev = static_cast<uint32_t>(word);
            if (word >= 2 && word <= 4)
                s.UniRev = word == 4 ? 40 : 28 + uint32_t(word);
        }
    }
    s.GetNetworkPrefix();
    vrlog << "Exiting ReadSig, Line " << __LINE__ << std::endl;
}

/* The 13 prefix and 7 ESI + selector bytes of an address from two hex keys. */
static void readAddress(PdfEdit &pe, atmAddress &a)
{
    // The buffer starts from the current address, so if one key is missing that part keeps its old
    // bytes. AtmPrefix fills bytes 0 to 12 and AtmEsiSel bytes 13 to 19, together the 20 bytes
    // written back.
    unsigned char b[20];
    atmAddress::toHex(a.addr, b, 20);
    pe.QueryValue("AtmPrefix", b, T_HEX, 13, true);
    pe.QueryValue("AtmEsiSel", b + 13, T_HEX, 7, true);
    a.fromHex(b, 20);
}

void DriverPdfEdit::ReadLECs(short n)
{
    for (int i = 0; i < ATM_MAX_LECS; i++) {
        AtmLEC &l = atmDevices.lec[n][i];
        std::string p = sectPath(n, "LEC", i);
        // A gap in the numbering does not end the search, so LEC3 is found even without LEC2. A
        // missing section leaves its record and its PVC list untouched.
        if (!OpenKey(p.data(), SECT_READ, false))
            continue;
        QueryValue("Enabled", &l.Enabled, T_LONG, 4, true);
        QueryValue("Config", &l.Config, T_LONG, 4, true);
        QueryValue("EnhancedVC", &l.EnhancedVC, T_LONG, 4, true);
        QueryValue("Mfs", &l.Mfs, T_LONG, 4, true);
        QueryValue("L3Mtu", &l.L3Mtu, T_LONG, 4, true);
        QueryValue("ElanType", &l.ElanType, T_LONG, 4, true);
        QueryValue("Lecs", &l.Lecs, T_LONG, 4, true);
        QueryValue("ElanName", l.ElanName, T_ASCII, sizeof l.ElanName, true); /* 31 characters survive */
        readAddress(*this, l.atmAddr);
        // The rate is set to the maximum before the read to cover a missing key, and again after
        // it to cover a key that holds 0.
        l.srv_param.pcr = PHY_MAX_CPS_155;
        QueryValue("Default_PCR", &l.srv_param.pcr, T_LONG, 4, true);
        if (l.srv_param.pcr == 0)
            l.srv_param.pcr = PHY_MAX_CPS_155;
        if (n == 0 && i == 0)
            vrlog << "Default_PCR ==> srv_param.pcr (" << l.srv_param.pcr << ")" << std::endl;
        QueryValue("Rate_Units", l.Rate_Units, T_HEX, 4, true);
        l.srv_param.srv_cls = 3;
        QueryValue("V2_Capable", &l.V2_Capable, T_LONG, 4, true);
        QueryValue("PvcConfFile", l.PvcConfFile, T_ASCII, 255, true);
        // The old list goes even when no PVC file is named. The default index is reset with it, as
        // it would otherwise point into the emptied list.
        l.pvcs.clearAndDestroy();
        l.defaultPvc = -1;
        // A name of a single character counts as no file.
        if (strlen(l.PvcConfFile) > 1) {
            std::string file = l.PvcConfFile;
            ReadLecPvcFile(file.c_str(), n, static_cast<short>(i));
        }
    }
}

void DriverPdfEdit::ReadLESs(short n)
{
    for (int i = 0; i < ATM_MAX_LESS; i++) {
        AtmLES &l = atmDevices.les[n][i];
        std::string p = sectPath(n, "LES", i);
        if (!OpenKey(p.data(), SECT_READ, false))
            continue;
        QueryValue("Enabled", &l.Enabled, T_LONG, 4, true);
        QueryValue("Mfs", &l.Mfs, T_LONG, 4, true);
        QueryValue("MfsStrict", &l.MfsStrict, T_LONG, 4, true);
        QueryValue("ElanNameStrict", &l.ElanNameStrict, T_LONG, 4, true);
        QueryValue("ElanName", l.ElanName, T_ASCII, sizeof l.ElanName, true);
        QueryValue("ElanType", &l.ElanType, T_LONG, 4, true);
        QueryValue("ElanTbl", l.ElanTbl, T_ASCII, 255, true);
        // Clients from an earlier read are dropped first; an empty ElanTbl then leaves the list
        // empty and the loop moves on to the next LES.
        l.clients.clearAndDestroy();
        if (!l.ElanTbl[0])
            continue;
        readClientFile(l.ElanTbl, l);
    }
}

// There is one LECS per adapter, always section LECS0. If it does not open, the record keeps its
// values.
void DriverPdfEdit::ReadLECSs(short n)
{
    AtmLECS &c = atmDevices.lecs[n];
    std::string p = sectPath(n, "LECS0");
    if (!OpenKey(p.data(), SECT_READ, false))
        return;
    readAddress(*this, c.addr);
    QueryValue("Enabled", &c.Enabled, T_LONG, 4, true);
    QueryValue("EtherMfs", &c.EtherMfs, T_LONG, 4, true);
    QueryValue("TRMfs", &c.TRMfs, T_LONG, 4, true);
    QueryValue("ElanType", &c.ElanType, T_LONG, 4, true);
}

void DriverPdfEdit::ReadIP1577(short n)
{
    AtmIP1577 &ip = atmDevices.ip[n];
    // The final 0 is the instance number after the name IP1577; no other instance is read.
    std::string p = sectPath(n, "IP15770");
    if (!OpenKey(p.data(), SECT_READ, false))
        return;
    readAddress(*this, ip.arpAddr);
    QueryValue("Enabled", &ip.Enabled, T_LONG, 4, true);
    QueryValue("Config", &ip.Config, T_LONG, 4, true);
    QueryValue("ServerIPAddress", ip.ServerIPAddress, T_ASCII, 17, true);
    QueryValue("ServerIPMask", ip.ServerIPMask, T_ASCII, 17, true);
    QueryValue("IPAddress", ip.IPAddress, T_ASCII, 17, true);
    QueryValue("PvcConfFile", ip.PvcConfFile, T_ASCII, 255, true);
    // Emptied before the test of the file name, so a configuration without a PVC file ends with no
    // PVCs instead of those from an earlier read.
    ip.pvcs.clearAndDestroy();
    if (!ip.PvcConfFile[0])
        return;
    readRoutedFile(ip.PvcConfFile, ip);
}
