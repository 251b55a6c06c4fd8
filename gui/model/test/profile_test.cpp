// The configuration profile and PVC files in a temporary system root: a
// vrinit -d file read into the model, written back and read again; the
// signalling keys as the signalling reader reads them; PVC and ELAN client
// files, their sharing, and names outside the configuration directory.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "../../../tests/support/test_proc.h"
#include "cfgfile.h"
#include "pdf_edit.h"
#include "sigcfg.h"
#include "vrlog.h"

namespace fs = std::filesystem;

// Runs the profile code against a temporary system root that ATM_ROOT points to, so a path such as
// /etc/atm/vrconf means a file below that root. SetUp() resets the global model atmDevices and
// catches the log; a test then puts files in place, loads them with readAll() or a reader of its
// own, changes the model and writes it through a DriverPdfEdit. Resetting the model and reading
// again shows what reached the disk, not what was still in memory. TearDown() detaches the log
// before its buffer is destroyed and removes the tree.
struct Profile : ::testing::Test {
    std::string root;
    std::stringbuf log;
    void SetUp() override
    {
        root = test_tmproot("guiprof");
        // With an empty root, every root + path would name the real /etc/atm. A fatal failure here
        // keeps the test body from running at all.
        ASSERT_FALSE(root.empty());
        fs::create_directories(root + "/etc/atm");
        setenv("ATM_ROOT", root.c_str(), 1);
        // conf_file is global and outlives a test, so it is emptied to keep a name from an earlier
        // root out of this one.
        conf_file[0] = '\0';
        atmDevices.reset();
        vrlog.attach(&log);
    }
    void TearDown() override
    {
        vrlog.attach(static_cast<std::streambuf *>(nullptr));
        atmDevices.reset();
        fs::remove_all(root);
        unsetenv("ATM_ROOT");
    }
    std::string file(const std::string &sys) const
    {
        std::ifstream f(root + sys);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // The stream is a temporary, so the text is flushed and the file closed when the statement
    // ends, and a reader may open it at once. Existing content is replaced; the directory must
    // already be there.
    void put(const std::string &sys, const std::string &text) const { std::ofstream(root + sys) << text; }
    // symlink_status does not follow a link at the end of the path, so a link counts as existing
    // even when its target is gone.
    bool exists(const std::string &sys) const { return fs::exists(fs::symlink_status(root + sys)); }
    void vrinit()
    {
        std::string bin = test_bin("vrinit");
        if (bin.empty() || access(bin.c_str(), X_OK) != 0)
            GTEST_SKIP() << "vrinit not built ($ATM_BIN)";
        ASSERT_EQ(test_run({bin, "-d"}, nullptr, false), 0);
    }
    // Uses a new reader each time with the missing-key boxes off. The results stay in the global
    // atmDevices after the reader is gone.
    void readAll()
    {
        DriverPdfEdit pe(nullptr, false);
        pe.ReadPdf();
    }
};

// Several expected values differ from those of a newly built record, which proves that they came
// from the file: ilmiRev is 0 instead of 1, prefixKind 2 instead of 9, and MaxPtToMpt 64 instead
// of 24.
TEST_F(Profile, VrinitFileLoadsEightDisabledAdapters)
{
    vrinit();
    readAll();
    for (int n = 0; n < ATM_MAX_ADAPTERS; n++) {
        SCOPED_TRACE(n);
        const AtmSig &s = atmDevices.sig[n];
        EXPECT_EQ(s.UniRev, 31u);
        EXPECT_EQ(s.port.UniRev, 3u);
        EXPECT_EQ(s.port.Port, n);
        EXPECT_EQ(s.port.prefixKind, 2);
        EXPECT_EQ(s.port.NetPrefix[0], 0x47);
        EXPECT_EQ(s.port.NetPrefix[12], 0xf0);
        EXPECT_EQ(s.port.ilmiRev, 0u); /* the file's IlmiILMIRev */
        EXPECT_EQ(atmDevices.phy[n].RLAutoSwitch, 1u);
        EXPECT_EQ(atmDevices.phy[n].edRLAutoSwitch, 1u);
        EXPECT_EQ(atmDevices.lecs[n].Enabled, 0u);
        EXPECT_EQ(atmDevices.ip[n].Enabled, 0u);
        EXPECT_STREQ(atmDevices.ip[n].IPAddress, "012.123.234.210");
        for (int i = 0; i < ATM_MAX_LECS; i++) {
            const AtmLEC &l = atmDevices.lec[n][i];
            EXPECT_EQ(l.Enabled, 0u);
            EXPECT_EQ(l.srv_param.pcr, 352768u);
            EXPECT_EQ(l.srv_param.srv_cls, 3u);
            EXPECT_EQ(memcmp(l.Rate_Units, "\0\0\0\0", 4), 0); /* "1" fills no unit byte */
            // The same name is expected for all LECs of all adapters, and likewise one lesconf0.0
            // for the LES entries. The tests on shared files below start from this state.
            EXPECT_STREQ(l.PvcConfFile, "/etc/atm/pvcconf0.0");
            EXPECT_EQ(l.pvcs.entries(), 0u);
            EXPECT_EQ(atmDevices.les[n][i].Enabled, 0u);
            EXPECT_STREQ(atmDevices.les[n][i].ElanTbl, "/etc/atm/lesconf0.0");
        }
        EXPECT_EQ(std::string(atmDevices.lec[n][0].atmAddr.addr, 40), "47007900000000000000000000"
                                                                      "00a03e00000100");
    }
    EXPECT_EQ(atmDevices.glbl.MaxPtToMpt, 64u);
    EXPECT_NE(log.str().find("Default_PCR ==> srv_param.pcr (352768)"), std::string::npos);
}

/* The keys WriteLink writes; every other line of the file must come back as it was. */
static const std::set<std::string> kWritten = {
    "VRVersion",
    "VRBuildID",
    "VRBuildDate",
    "VRPlatform",
    "VRFileUpdated",
    "DriverRevision",
    "InterruptNumber",
    "Framing",
    "VPI",
    "RLPrimary",
    "RLBackup",
    "RLAutoSwitch",
    "NetPrefix",
    "Enabled",
    "UniRev",
    "AddressRegistration",
    "PortChangeDetect",
    "RegDiffNetPrefix",
    "ILMIEnableAddressReg",
    "IlmiEnablePortDetect",
    "IlmiEnableNonStdPrefixReg",
    "IlmiEnableAutoConfig",
    "Config",
    "EnhancedVC",
    "Mfs",
    "L3Mtu",
    "ElanType",
    "Lecs",
    "ElanName",
    "AtmPrefix",
    "AtmEsiSel",
    "Default_PCR",
    "Rate_Units",
    "PvcConfFile",
    "DefaultPvcVci",
    "V2_Capable",
    "MfsStrict",
    "ElanNameStrict",
    "EtherMfs",
    "TRMfs",
    "ServerIPAddress",
    "ServerIPMask",
    "IPAddress",
    "ElanTbl",
    "]",
};

// Returns the first word of a line, ended by a blank, a tab or an equals sign: "\tVPI = 5" gives
// VPI. A closing bracket is its own key and is in the written set, so such lines are not compared.
// A blank line gives an empty key, which is not in the set, so blank lines must be kept as well.
static std::string keyOf(const std::string &line)
{
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "";
    size_t e = line.find_first_of(" \t=", b);
    return line.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// Changes fields in several kinds of section, writes them, and then checks the result three ways:
// the untouched lines of the file, the model read back, and the port record as the signalling
// reader fills it.
TEST_F(Profile, WriteLinkThenReadGivesTheSameModel)
{
    vrinit();
    const std::string before = file("/etc/atm/vrconf");
    readAll();
    AtmSig &s = atmDevices.sig[0];
    // The revision is stored twice, as 40 and as code 4. Both are set so that the pair matches
    // what reading the file yields.
    s.UniRev = 40;
    s.port.UniRev = 4;
    s.port.enableAddressReg = 0;
    s.port.enableIlmiAutoConfig = 0;
    const uint8_t prefix[13] = {0x39, 0x84, 0x0f, 0x80, 0x01, 0xbc, 0x72, 0, 1, 2, 3, 4, 5};
    memcpy(s.port.NetPrefix, prefix, 13);
    AtmLEC &l = atmDevices.lec[0][2];
    l.Enabled = 1;
    l.Config = 1;
    snprintf(l.ElanName, sizeof l.ElanName, "%s", std::string(31, 'x').c_str());
    l.srv_param.pcr = 100000;
    memcpy(l.Rate_Units, "\x01\x02\x03\x00", 4);
    l.atmAddr.setText("39840f8001bc7200010203040502000000000203");
    atmDevices.phy[0].edRLBackup = 1;
    atmDevices.les[0][1].Enabled = 1;
    atmDevices.lecs[0].TRMfs = 3;
    snprintf(atmDevices.ip[0].IPAddress, 18, "10.0.0.2");

    DriverPdfEdit pe(nullptr, false);
    EXPECT_EQ(pe.WriteLink(0), 0) << (pe.failures.entries() ? pe.failures[0].data() : "");
    const std::string after = file("/etc/atm/vrconf");

    /* every line not carrying a written key is kept, in order */
    std::istringstream a(after), b(before);
    std::string la, lb;
    std::vector<std::string> kept;
    while (std::getline(a, la))
        kept.push_back(la);
    // The position only moves forward, so the old lines must reappear in their old order while
    // added lines are passed over. With A and B before and A, X, B after, A matches at 0, X is
    // skipped and B matches at 2. A lost line runs the position to the end. Lines with an opening
    // bracket are left out along with the written keys.
    size_t at = 0;
    while (std::getline(b, lb)) {
        if (kWritten.count(keyOf(lb)) || lb.find('[') != std::string::npos)
            continue;
        while (at < kept.size() && kept[at] != lb)
            at++;
        ASSERT_LT(at, kept.size()) << "lost: " << lb;
        at++;
    }

    // Copied before the reset, because the comparison of the whole port record further down needs
    // the values as they were written.
    AtmDevices saved;
    saved.sig[0] = atmDevices.sig[0];
    saved.lec[0][2] = atmDevices.lec[0][2];
    atmDevices.reset();
    readAll();
    EXPECT_EQ(atmDevices.sig[0].UniRev, 40u);
    EXPECT_EQ(atmDevices.sig[0].port.UniRev, 4u);
    EXPECT_EQ(memcmp(atmDevices.sig[0].port.NetPrefix, prefix, 13), 0);
    EXPECT_EQ(atmDevices.sig[0].port.enableAddressReg, 0);
    EXPECT_EQ(atmDevices.sig[0].port.enableIlmiAutoConfig, 0);
    const AtmLEC &m = atmDevices.lec[0][2];
    EXPECT_EQ(m.Enabled, 1u);
    EXPECT_EQ(m.Config, 1u);
    EXPECT_STREQ(m.ElanName, std::string(31, 'x').c_str()); /* 31 characters survive */
    EXPECT_EQ(m.srv_param.pcr, 100000u);
    EXPECT_EQ(memcmp(m.Rate_Units, "\x01\x02\x03\x00", 4), 0);
    EXPECT_EQ(std::string(m.atmAddr.addr, 40), "39840f8001bc7200010203040502000000000203");
    // Only the edited backup was set before writing. Reading fills the edited and the applied
    // field from the same key.
    EXPECT_EQ(atmDevices.phy[0].edRLBackup, 1);
    EXPECT_EQ(atmDevices.phy[0].RLBackup, 1);
    EXPECT_EQ(atmDevices.les[0][1].Enabled, 1u);
    EXPECT_EQ(atmDevices.lecs[0].TRMfs, 3u);
    EXPECT_STREQ(atmDevices.ip[0].IPAddress, "10.0.0.2");
    // Comparing the bytes of the whole record also covers the port fields that have no expectation
    // of their own above.
    EXPECT_EQ(memcmp(&atmDevices.sig[0].port, &saved.sig[0].port, sizeof(sigPortCfg_s)), 0);

    /* the signalling reader reads the written keys into the same record */
    uint8_t req[SIG_PORTCFG_REQ_SIZE];
    // The defaults go in first and RdPortCfg() then lays the file's keys over them. The port
    // record starts DAI_SIGHDR_SIZE bytes into the request, behind the header.
    InitDfltDaiPortCfg(req, 0);
    sigPortCfg_s *r = reinterpret_cast<sigPortCfg_s *>(req + DAI_SIGHDR_SIZE);
    conf_file[0] = '\0';
    RdPortCfg(r, 0);
    EXPECT_EQ(r->UniRev, 4u);
    EXPECT_EQ(r->enableAddressReg, 0);
    EXPECT_EQ(r->enableIlmiAutoConfig, 0);
    EXPECT_EQ(r->enablePortDetect, saved.sig[0].port.enablePortDetect);
    EXPECT_EQ(r->enableNonStdPrefixReg, saved.sig[0].port.enableNonStdPrefixReg);
    EXPECT_EQ(memcmp(r->NetPrefix, prefix, 13), 0);
    EXPECT_EQ(r->prefixKind, 2);
    EXPECT_NE(after.find("VRPlatform\t\t= SunOS_5.5.1_i386\n"), std::string::npos);
    EXPECT_NE(after.find("VRFileUpdated\t\t= "), std::string::npos);
}

// One small file combines old key names, odd values and absent sections. None of them stops the
// read: a PCR of 0 becomes 352768, a name of 32 characters is cut to 31, UniRev 7 is kept but
// logged, and the missing Q2931 section and Adapter1 only leave log lines.
TEST_F(Profile, EdgeCasesAndOldKeys)
{
    put("/etc/atm/vrconf", "[Adapter=0\n"
                           "\tInterruptNumber\t= 3\n"
                           "\t[Signalling=0\n"
                           "\t\tIlmi = 0\n"
                           "\t\tNoMibSync = 1\n"
                           "\t\tIlmiPrefix = 39000000000000000000000001\n"
                           "\t\tUniRev = 7\n"
                           "\t]\n"
                           "\t[LEC=0\n"
                           "\t\tDefault_PCR = 0\n"
                           "\t\tElanName = " +
                               std::string(32, 'y') +
                               "\n"
                               "\t\tPvcConfFile = /etc/atm/pvcconf0.0\n"
                               "\t]\n"
                               "]\n");
    put("/etc/atm/pvcconf0.0", "[PVC\n\tVC = 40\n\tAddr = 020000000001\n]\n");
    readAll();
    const AtmLEC &l = atmDevices.lec[0][0];
    EXPECT_EQ(l.srv_param.pcr, 352768u); /* 0 in the file */
    EXPECT_EQ(strlen(l.ElanName), 31u);
    ASSERT_EQ(l.pvcs.entries(), 1u);
    EXPECT_EQ(l.pvcs[0].vci, 40);
    const AtmSig &s = atmDevices.sig[0];
    // The two old keys have opposite senses. Ilmi = 0 turns address registration off, while
    // NoMibSync = 1 turns port detection off.
    EXPECT_EQ(s.port.enableAddressReg, 0);
    EXPECT_EQ(s.port.enablePortDetect, 0); /* NoMibSync 1 */
    EXPECT_EQ(s.port.NetPrefix[0], 0x39);
    EXPECT_EQ(s.port.NetPrefix[12], 0x01);
    EXPECT_EQ(s.UniRev, 7u);
    const std::string lg = log.str();
    for (const char *t :
         {"Please update vrconf to use KEY AddressRegistration instead of Ilmi",
          "Please update vrconf to use KEY PortChangeDetect instead of NoMibSync",
          "Please update vrconf to use KEY NetPrefix instead of IlmiPrefix", "*** Unexpected UniRev value: 7",
          "Open /Adapter0/Signalling0/Q2931 section fail, USING DEFAULT", "ReadPdf: OpenKey(/Adapter1) failed."})
        EXPECT_NE(lg.find(t), std::string::npos) << t;

    /* the PVCs deleted, the default name: the key cleared, the file removed;
     * the missing RedundantLink0 section created */
    atmDevices.lec[0][0].pvcs.clear();
    DriverPdfEdit pe(nullptr, false);
    EXPECT_EQ(pe.WriteLink(0), 0);
    EXPECT_FALSE(exists("/etc/atm/pvcconf0.0"));
    const std::string after = file("/etc/atm/vrconf");
    EXPECT_NE(after.find("[RedundantLink0\n\t\tRLPrimary\t= 1\n"), std::string::npos);
    EXPECT_NE(after.find("PvcConfFile = \n"), std::string::npos);
}

TEST_F(Profile, LengthThatDoesNotSuitTheTypeIsRefused)
{
    put("/etc/atm/vrconf", "[Adapter=0\n\tVPI = 5\n]\n");
    PdfEdit pe(nullptr, false);
    ASSERT_TRUE(pe.OpenKey(const_cast<char *>("/Adapter0"), SECT_RDWR, false));
    // The marker byte shows that the refusal comes before anything is stored: a T_LONG needs four
    // bytes, and this buffer has one.
    uint8_t small[1] = {0x77};
    EXPECT_FALSE(pe.QueryValue(const_cast<char *>("VPI"), small, T_LONG, 1, true));
    EXPECT_EQ(small[0], 0x77);
    EXPECT_EQ(pe.status, 2);
    uint32_t v = 9;
    // The refused write carried 9. The same variable is then read back with the right type and
    // must change to 5, the value still in the profile.
    EXPECT_FALSE(pe.SetValue(const_cast<char *>("VPI"), &v, T_CHAR, 4, true));
    EXPECT_TRUE(pe.QueryValue(const_cast<char *>("VPI"), &v, T_LONG, 4, true));
    EXPECT_EQ(v, 5u);
    pe.CloseKey();
    EXPECT_NE(log.str().find("** QueryValue(VPI): T_LONG size is '1'"), std::string::npos);
    EXPECT_NE(log.str().find("** SetValue(VPI): T_CHAR size is '4'"), std::string::npos);
    // Looked up after CloseKey(), so that a change held back until closing would show in the file
    // too.
    EXPECT_NE(file("/etc/atm/vrconf").find("VPI = 5"), std::string::npos);
}

TEST_F(Profile, MissingKeysShownOnlyWithTheFlag)
{
    struct Box : ModelMessageBox {
        std::vector<std::string> texts;
        int show(void *, const char *title, const char *text, int style) override
        {
            EXPECT_STREQ(title, "Pdf Error");
            EXPECT_EQ(style, MB_ICONINFORMATION);
            texts.push_back(text);
            return 0;
        }
    } box;
    setModelMessageBox(&box);
    // The adapter section is there but has no keys, so its first missing key is the first box that
    // the flagged reader shows.
    put("/etc/atm/vrconf", "[Adapter=0\n]\n");
    {
        DriverPdfEdit quiet(nullptr, false);
        quiet.ReadPdf();
    }
    EXPECT_TRUE(box.texts.empty());
    atmDevices.reset();
    {
        DriverPdfEdit loud(nullptr, true);
        loud.ReadPdf();
    }
    // The box is a local object installed globally. It is taken out before the ASSERT below, which
    // could leave the function early.
    setModelMessageBox(nullptr);
    ASSERT_FALSE(box.texts.empty());
    EXPECT_EQ(box.texts[0], "Pdf Error On - InterruptNumber"); /* the global section is missing: no box */
}

/* ---- PVC files ---- */

static AtmBridgedPvc bpvc(uint16_t vci, uint32_t srv)
{
    AtmBridgedPvc p;
    p.vci = vci;
    // The low byte of the VCI doubles as the last MAC octet, so PVCs made with different VCIs
    // below 256 also differ in their address; VCI 42 gives a last octet of 42.
    p.mac.mac[5] = static_cast<unsigned char>(vci);
    p.srv.srv_cls = srv;
    return p;
}

TEST_F(Profile, BridgedFileDefaultsAndAbrCarryOver)
{
    // a and c are class 2 and are written with ABR lines, while b is class 3 and is written
    // without them. Read back in this order, b takes over the MCR of 123 from a, and the explicit
    // 0 of c shows that a section's own key wins over the carried value.
    AtmBridgedPvc a = bpvc(40, 2), b = bpvc(41, 3), c = bpvc(42, 2);
    a.srv.mcr = 123;
    a.srv.nrm = 2;
    a.rateUnits[0] = 3;
    c.srv.mcr = 0;
    std::ostringstream os, ob;
    b.dflt = 1;
    os << a << '\n' << b << '\n' << c << '\n';
    ob << b;
    EXPECT_EQ(ob.str().find("\tMCR"), std::string::npos); /* no ABR lines for class 3 */
    EXPECT_EQ(ob.str().find("[PVC\n\tVC         = 41       \t#VC index\n"
                            "\tDefault    = 1        \t# Is this"),
              0u);
    put("/etc/atm/p", os.str());
    // The Default key counts only when the LEC's Config is 1. The same file then gives defaultPvc
    // 1, the index of b in the list; with Config 0 the index is -1 and the flag on the entry is
    // cleared.
    for (uint32_t config : {1u, 0u}) {
        // A new record for each pass drops the PVCs and the default that the pass before had read.
        atmDevices.lec[0][1] = AtmLEC();
        atmDevices.lec[0][1].Config = config;
        DriverPdfEdit pe(nullptr, false);
        pe.ReadLecPvcFile("/etc/atm/p", 0, 1);
        const AtmLEC &l = atmDevices.lec[0][1];
        ASSERT_EQ(l.pvcs.entries(), 3u);
        EXPECT_EQ(l.defaultPvc, config == 1 ? 1 : -1);
        EXPECT_EQ(l.pvcs[1].dflt, config == 1 ? 1u : 0u);
        EXPECT_EQ(l.pvcs[0].srv.mcr, 123u);
        EXPECT_EQ(l.pvcs[0].rateUnits[0], 3);
        EXPECT_EQ(l.pvcs[1].srv.mcr, 123u); /* class 3: the ABR values of the section before */
        EXPECT_EQ(l.pvcs[1].srv.nrm, 2);
        EXPECT_EQ(l.pvcs[2].srv.mcr, 0u);
        EXPECT_EQ(l.pvcs[2].mac.mac[5], 42);
    }
}

TEST_F(Profile, RoutedSectionsAnyOrderAndReadableByTheLoader)
{
    // The first section has its keys in an unusual order with comments behind some values, and the
    // second names nothing but its VC.
    put("/etc/atm/r", "[PVC\n\tRate  =1000\t# Cell/s\n\tAddr  =10.0.0.9\t#\n\tBcast =1\n\tEncap =1\n\tVC    =77\n]\n"
                      "[PVC\n\tVC    =78\n]\n");
    std::ifstream in(root + "/etc/atm/r");
    AtmRoutedPvc p, q;
    p.rate = 5;
    ASSERT_TRUE(in >> p);
    EXPECT_EQ(p.vci, 77);
    EXPECT_EQ(p.rate, 1000u);
    EXPECT_EQ(p.addr.oct[3], 9);
    EXPECT_EQ(p.encap, 1u);
    EXPECT_EQ(p.bcast, 1u);
    // Extraction leaves a field alone when the section lacks its key. Starting q as a copy of p is
    // therefore what makes the rate of 1000 appear beside VCI 78.
    q = p;
    ASSERT_TRUE(in >> q);
    EXPECT_EQ(q.vci, 78);
    EXPECT_EQ(q.rate, 1000u); /* kept from the section before */
    // No third section is left, so the extraction fails, which is how a reading loop finds the end
    // of the file.
    EXPECT_FALSE(in >> q);

    /* written, then read as the loader and the pvc tool read them */
    AtmIP1577 &ip = atmDevices.ip[0];
    snprintf(ip.PvcConfFile, sizeof ip.PvcConfFile, "/etc/atm/pvcconf0.32");
    ip.pvcs.append(p);
    p.vci = 79;
    ip.pvcs.append(p);
    ASSERT_TRUE(writeFileWhole(ip.PvcConfFile, routedFileText(ip)));
    SectHandle *h = OpenSection("/etc/atm/pvcconf0.32", "/PVC", SECT_READ);
    ASSERT_NE(h, nullptr);
    int n = 0;
    do {
        // Declared inside the loop and zeroed for each section, so a key missing from the second
        // section cannot pass on the value read from the first.
        int16_t vc = 0;
        int32_t srv = 0, pcr = 0, rate = 0;
        uint8_t addr[4] = {}, encap = 0;
        EXPECT_EQ(ReadKey(h, "VC", &vc, T_SHORT, 2), 0);
        EXPECT_EQ(ReadKey(h, "Addr", addr, T_IPADDR, 4), 0);
        EXPECT_EQ(ReadKey(h, "Encap", &encap, T_CHAR, 1), 0);
        EXPECT_EQ(ReadKey(h, "Rate", &rate, T_INT, 4), 0);
        EXPECT_EQ(ReadKey(h, "Srv_Cls", &srv, T_INT, 4), 0);
        EXPECT_EQ(ReadKey(h, "PCR", &pcr, T_INT, 4), 0);
        EXPECT_EQ(vc, n == 0 ? 77 : 79);
        EXPECT_EQ(addr[0], 10);
        EXPECT_EQ(addr[3], 9);
        EXPECT_EQ(srv, 3);
        // The rate of 1000 set on the PVC is expected under PCR as well.
        EXPECT_EQ(pcr, 1000);
        n++;
    } while (OpenNextSection(h));
    CloseSection(h);
    EXPECT_EQ(n, 2);
    struct stat st;
    ASSERT_EQ(stat((root + "/etc/atm/pvcconf0.32").c_str(), &st), 0);
    // With the common umask of 022 a plainly created file would end up as 0644. The group's write
    // permission has to be there too.
    EXPECT_EQ(st.st_mode & 0777, 0664u);
}

TEST_F(Profile, SharedFilesKeepOtherClientsEntries)
{
    vrinit(); /* every LEC names pvcconf0.0, every LES lesconf0.0 */
    /* adapters 0 and 1: LEC 0 of each names a file holding one PVC */
    for (const char *p : {"/Adapter0/LEC0", "/Adapter1/LEC0"}) {
        SectHandle *h = OpenSection("/etc/atm/vrconf", p, SECT_RDWR);
        ASSERT_NE(h, nullptr);
        // The length of 16 covers the 15 characters of the path and its terminator.
        ASSERT_EQ(WriteKey(h, "PvcConfFile", "/etc/atm/shared", T_ASCII, 16), 0);
        ASSERT_EQ(CloseSection(h), 0);
    }
    AtmLEC one;
    one.pvcs.append(bpvc(50, 3));
    put("/etc/atm/shared", bridgedFileText(one));
    readAll();
    ASSERT_EQ(atmDevices.lec[1][0].pvcs.entries(), 1u);
    {
        DriverPdfEdit pe(nullptr, false);
        ASSERT_EQ(pe.WriteLink(1), 0); /* same list: written as it is */
    }
    atmDevices.lec[0][0].pvcs.append(bpvc(51, 3)); /* adapter 0's LEC 0 now differs */
    atmDevices.lec[0][3].pvcs.append(bpvc(60, 3)); /* and LEC 3 gets PVCs of its own */
    atmDevices.lec[0][0].pvcs.append(bpvc(52, 3));
    esiSelector e;
    e = "02:00:00:00:00:01-00";
    atmDevices.les[0][2].clients.append(e);
    // LEC 0 now holds PVCs 50, 51 and 52, while adapter 1 still has 50 alone. One file can no
    // longer serve both, so adapter 0 has to move to a name of its own instead of rewriting the
    // shared file.
    DriverPdfEdit pe(nullptr, false);
    EXPECT_EQ(pe.WriteLink(0), 0);
    /* its default pvcconf0.0 is named by the other LECs: made unique */
    EXPECT_STREQ(atmDevices.lec[0][0].PvcConfFile, "/etc/atm/pvcconf0.0_1");
    EXPECT_STREQ(atmDevices.lec[0][3].PvcConfFile, "/etc/atm/pvcconf0.3");
    EXPECT_STREQ(atmDevices.les[0][2].ElanTbl, "/etc/atm/lesconf0.2");
    // A client is written as its twelve ESI digits without separators, then a slash and the
    // selector.
    EXPECT_EQ(file("/etc/atm/lesconf0.2"), "020000000001/00\n");
    EXPECT_EQ(file("/etc/atm/shared"), bridgedFileText(atmDevices.lec[1][0])); /* adapter 1's entries kept */

    AtmDevices before;
    for (int i = 0; i < ATM_MAX_LECS; i++)
        before.lec[0][i].pvcs = atmDevices.lec[0][i].pvcs;
    // The lists were copied aside first, so what is read next can be compared entry by entry with
    // what was written.
    atmDevices.reset();
    readAll();
    EXPECT_EQ(atmDevices.lec[0][0].pvcs.entries(), 3u);
    EXPECT_EQ(atmDevices.lec[0][3].pvcs.entries(), 1u);
    EXPECT_EQ(atmDevices.lec[1][0].pvcs.entries(), 1u);
    EXPECT_EQ(atmDevices.lec[0][5].pvcs.entries(), 0u);
    EXPECT_EQ(atmDevices.les[0][2].clients.entries(), 1u);
    EXPECT_EQ(atmDevices.les[0][3].clients.entries(), 0u);
    for (int i = 0; i < ATM_MAX_LECS; i++)
        for (size_t k = 0; k < before.lec[0][i].pvcs.entries(); k++)
            EXPECT_TRUE(atmDevices.lec[0][i].pvcs[k] == before.lec[0][i].pvcs[k]) << i << " " << k;
}

TEST_F(Profile, SharedFileStaysWithTheClientsWhoseListDidNotChange)
{
    AtmLEC held;
    held.pvcs.append(bpvc(90, 3));
    for (bool emptied : {true, false}) {
        SCOPED_TRACE(emptied ? "last LEC's list emptied" : "last LEC's list changed");
        vrinit(); /* every LEC names pvcconf0.0 */
        put("/etc/atm/pvcconf0.0", bridgedFileText(held));
        fs::remove(root + "/etc/atm/pvcconf0.15");
        atmDevices.reset();
        // All sixteen LECs now hold the one PVC of the shared file, since they all name it.
        readAll();
        ASSERT_EQ(atmDevices.lec[0][15].pvcs.entries(), 1u);
        atmDevices.lec[0][15].pvcs.clear();
        if (!emptied)
            atmDevices.lec[0][15].pvcs.append(bpvc(91, 3));
        DriverPdfEdit pe(nullptr, false);
        // Fifteen LECs still have the list that the file holds, so the name and the content stay
        // with them and only LEC 15 moves. Emptied, it gets an empty name; changed, it gets its
        // default pvcconf0.15, which no other LEC names, so no suffix is needed.
        EXPECT_EQ(pe.WriteLink(0), 0);
        for (int i = 0; i < 15; i++)
            EXPECT_STREQ(atmDevices.lec[0][i].PvcConfFile, "/etc/atm/pvcconf0.0") << i;
        EXPECT_STREQ(atmDevices.lec[0][15].PvcConfFile, emptied ? "" : "/etc/atm/pvcconf0.15");
        EXPECT_EQ(file("/etc/atm/pvcconf0.0"), bridgedFileText(held));
        EXPECT_FALSE(exists("/etc/atm/pvcconf0.0_1"));
        atmDevices.reset();
        readAll();
        for (int i = 0; i < 15; i++)
            EXPECT_EQ(atmDevices.lec[0][i].pvcs.entries(), 1u) << i;
        ASSERT_EQ(atmDevices.lec[0][15].pvcs.entries(), emptied ? 0u : 1u);
        if (!emptied)
            EXPECT_EQ(atmDevices.lec[0][15].pvcs[0].vci, 91);
    }
}

TEST_F(Profile, OwnFileMadeUniqueWhenItsDefaultIsTheSharedOne)
{
    vrinit();
    readAll();
    atmDevices.lec[0][0].pvcs.append(bpvc(70, 3)); /* pvcconf0.0 is its default and the shared file */
    // A file already lying under the suffixed name does not push LEC 0 on to a further one. Its
    // old content is replaced as a whole.
    put("/etc/atm/pvcconf0.0_1", "stale\n");
    DriverPdfEdit pe(nullptr, false);
    EXPECT_EQ(pe.WriteLink(0), 0);
    EXPECT_STREQ(atmDevices.lec[0][0].PvcConfFile, "/etc/atm/pvcconf0.0_1");
    /* the others still name pvcconf0.0, all without PVCs: it is removed, not given LEC 0's */
    EXPECT_FALSE(exists("/etc/atm/pvcconf0.0"));
    EXPECT_EQ(file("/etc/atm/pvcconf0.0_1"), bridgedFileText(atmDevices.lec[0][0]));
}

TEST_F(Profile, ClientFilesAloneGiveAFirstListAFileOfItsOwnNamedInTheProfile)
{
    vrinit();
    readAll();
    {
        DriverPdfEdit pe(nullptr, false);
        ASSERT_EQ(pe.WriteLink(0), 0); /* LEC 0 without PVCs leaves the shared name */
    }
    EXPECT_STREQ(atmDevices.lec[0][0].PvcConfFile, "");
    atmDevices.lec[0][0].pvcs.append(bpvc(80, 3)); /* a cancelled setup keeps this list */
    DriverPdfEdit pe(nullptr, false);
    EXPECT_EQ(pe.WriteClientFiles(0), 0);
    /* not the file LECs 1-15 still name */
    EXPECT_STREQ(atmDevices.lec[0][0].PvcConfFile, "/etc/atm/pvcconf0.0_1");
    // LECs 1 to 15 have no PVCs, so there is nothing to keep under this name. Had LEC 0 been given
    // it, they would all read VCI 80 as their own on the next load.
    EXPECT_FALSE(exists("/etc/atm/pvcconf0.0"));
    // Only the files remain after this. LEC 0 gets its PVC back only if WriteClientFiles() also
    // stored the new name in the profile, not just in the model.
    atmDevices.reset();
    readAll();
    ASSERT_EQ(atmDevices.lec[0][0].pvcs.entries(), 1u) << "the profile names its file";
    EXPECT_EQ(atmDevices.lec[0][0].pvcs[0].vci, 80);
    EXPECT_EQ(atmDevices.lec[0][1].pvcs.entries(), 0u);
}

// Covers three names: one in another directory, one that leaves the directory through "..", and a
// proper one whose place is taken by a link. The first two are refused and make up the result of
// 2. For the third, the link itself is replaced by a regular file, so its target keeps the old
// text.
TEST_F(Profile, NamesOutsideTheConfigurationDirectoryAndLinks)
{
    put("/etc/atm/vrconf", "[Adapter=0\n]\n");
    fs::create_directories(root + "/tmp");
    put("/tmp/target", "outside\n");
    fs::create_symlink(root + "/tmp/target", root + "/etc/atm/pvcconf0.3");
    AtmLEC &l1 = atmDevices.lec[0][1];
    snprintf(l1.PvcConfFile, sizeof l1.PvcConfFile, "/tmp/evil");
    l1.pvcs.append(bpvc(80, 3));
    AtmLEC &l2 = atmDevices.lec[0][2];
    snprintf(l2.PvcConfFile, sizeof l2.PvcConfFile, "/etc/atm/../x");
    l2.pvcs.append(bpvc(81, 3));
    AtmLEC &l3 = atmDevices.lec[0][3];
    snprintf(l3.PvcConfFile, sizeof l3.PvcConfFile, "/etc/atm/pvcconf0.3");
    l3.pvcs.append(bpvc(82, 3));
    DriverPdfEdit pe(nullptr, false);
    EXPECT_EQ(pe.WriteLink(0), 2);
    EXPECT_FALSE(exists("/tmp/evil"));
    // This is where /etc/atm/../x would end up once resolved.
    EXPECT_FALSE(exists("/etc/x"));
    EXPECT_EQ(file("/tmp/target"), "outside\n");
    EXPECT_FALSE(fs::is_symlink(root + "/etc/atm/pvcconf0.3"));
    EXPECT_EQ(file("/etc/atm/pvcconf0.3"), bridgedFileText(l3));
    bool named = false;
    // Searches the whole list, since only the mention of the refused name matters and not its
    // position.
    for (size_t i = 0; i < pe.failures.entries(); i++)
        named = named || std::string(pe.failures[i].data()).find("/tmp/evil") != std::string::npos;
    EXPECT_TRUE(named);
}

// LEC 4 is given no file name here, so its default pvcconf0.4 is used, and that is just where the
// directory stands. A directory cannot be overwritten with a file, so the write fails, and the one
// failure shows both in the return value and as one entry that names the path.
TEST_F(Profile, FileThatCannotBeWrittenIsReported)
{
    put("/etc/atm/vrconf", "[Adapter=0\n]\n");
    fs::create_directories(root + "/etc/atm/pvcconf0.4"); /* a directory where the file goes */
    AtmLEC &l = atmDevices.lec[0][4];
    l.pvcs.append(bpvc(90, 3));
    DriverPdfEdit pe(nullptr, false);
    EXPECT_EQ(pe.WriteLink(0), 1);
    ASSERT_EQ(pe.failures.entries(), 1u);
    EXPECT_EQ(std::string(pe.failures[0].data()), "not written: /etc/atm/pvcconf0.4");
}
