// Signalling configuration records: defaults, the sectioned-file reader with
// its older-key fallbacks and range checks, and the per-link file readers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dai_req.h"
#include "sigcfg.h"

namespace
{

// Runs the defaults and readers against real files in a temporary tree. The fixture creates the
// tree once and points ATM_ROOT at it; the tests then write a configuration file, start from a
// default record, call a reader and compare fields, return codes and printed text. Layout tests
// use raw byte offsets, so a field that moves is caught even if its name still compiles. Tests
// share this root, conf_file and the daemon globals, so state is reset between uses.
std::string gRoot;

// Truncates an existing file, so text from an earlier case cannot remain. The fatal ASSERT works
// here because the function returns void, but it ends this helper and not the calling test.
void writeFile(const std::string &rel, const std::string &text)
{
    std::string p = gRoot + rel;
    FILE *f = fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr) << p;
    fputs(text.c_str(), f);
    fclose(f);
}

sigPortCfg_s dfltPort(uint8_t link)
{
    uint8_t req[SIG_PORTCFG_REQ_SIZE];
    InitDfltDaiPortCfg(req, link);
    sigPortCfg_s p;
    // Copied out as bytes because the record sits behind the header in a plain byte buffer with no
    // promised alignment.
    memcpy(&p, req + DAI_SIGHDR_SIZE, sizeof p);
    return p;
}

class SigCfg : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp rewrites the X characters in place, so the template must be a writable array.
        char tmpl[] = "/tmp/sigcfgXXXXXX";
        gRoot = mkdtemp(tmpl);
        setenv("ATM_ROOT", gRoot.c_str(), 1);
        mkdir((gRoot + "/etc").c_str(), 0755);
        mkdir((gRoot + "/etc/atm").c_str(), 0755);
    }
    // The negation and cast keep the compiler quiet about the ignored result of system; a failed
    // cleanup does not fail the suite.
    static void TearDownTestSuite() { (void)!system(("rm -rf " + gRoot).c_str()); }
    // An empty path makes the reader set its default again, so no test depends on which one ran
    // before it.
    void SetUp() override { conf_file[0] = '\0'; }

    // Reads link L from the given file text; returns the record and the output.
    sigPortCfg_s readPort(const std::string &file, uint8_t link, std::string *out, int *rc = nullptr)
    {
        writeFile("/etc/atm/vrconf", file);
        sigPortCfg_s p = dfltPort(link);
        // Capturing starts after the defaults are built, so out holds just what the reader
        // printed.
        testing::internal::CaptureStdout();
        int r = RdPortCfg(&p, link);
        *out = testing::internal::GetCapturedStdout();
        if (rc)
            *rc = r;
        return p;
    }
};

TEST_F(SigCfg, DefaultRequestsMatchTheTemplates)
{
    uint8_t g[SIG_GLBLCFG_REQ_SIZE];
    // The 0xAA fill shows that the initialiser writes every byte. A skipped padding or header byte
    // would keep 0xAA and fail the comparison.
    memset(g, 0xAA, sizeof g);
    InitDfltDaiGlblCfg(g);
    // Multi-byte values are listed low byte first, so this comparison presumes a little-endian
    // host.
    const uint8_t glblExpect[40] = {0x22, 0, 1, 0, 0, 0, 40, 0, 40,   0,    0, 0, 0,  0, 0xAD, 0xDE, 0,    0,    0, 0,
                                    0,    0, 0, 0, 1, 0, 32, 0, 0x00, 0x04, 0, 0, 64, 0, 0,    0,    0x00, 0x01, 0, 0};
    EXPECT_EQ(0, memcmp(g, glblExpect, sizeof g));

    uint8_t r[SIG_PORTCFG_REQ_SIZE];
    memset(r, 0xAA, sizeof r);
    InitDfltDaiPortCfg(r, 3);
    const req_param_t *h = reinterpret_cast<const req_param_t *>(r);
    EXPECT_EQ(h->prim, 0x22);
    EXPECT_EQ(h->type, 2);
    EXPECT_EQ(h->link, 3);
    EXPECT_EQ(h->size, 320);
    EXPECT_EQ(h->SzIO, 320);
    EXPECT_EQ(h->resp_status, 0xDEAD);

    // Expected record, built from the offsets alone.
    uint8_t e[296] = {};
    auto u32 = [&](int off, uint32_t v) { memcpy(e + off, &v, 4); };
    auto u16 = [&](int off, uint16_t v) { memcpy(e + off, &v, 2); };
    e[0] = 1;
    e[3] = 1;
    u32(8, 2);
    u16(12, 32);
    u16(14, 1023);
    u16(22, 5);
    const uint32_t tmr[18] = {180, 4, 20, 30, 10, 4, 4, 90, 20, 5, 20, 120, 60, 60, 180, 4, 14, 60};
    // Eighteen four-byte timers run from offset 24 to 95, directly before the first traffic block
    // at 96.
    for (int i = 0; i < 18; i++)
        u32(24 + 4 * i, tmr[i]);
    // Both traffic blocks, signalling at 96 and ILMI at 228, are expected to hold the same four
    // non-zero values.
    for (int base : {96, 228}) {
        u32(base, 6);
        u32(base + 8, 2825660);
        u32(base + 28, 0xFFFF);
        u32(base + 48, 0x10000);
    }
    const uint32_t saal[8] = {4, 25, 67, 7, 20, 70, 10, 150};
    // Eight words from 148 end at 179, so the enable flags follow at 180.
    for (int i = 0; i < 8; i++)
        u32(148 + 4 * i, saal[i]);
    e[180] = e[181] = e[182] = e[183] = 1;
    e[184] = 5;
    u32(192, 50);
    u32(196, 100);
    u32(200, 100);
    u16(204, 16);
    e[206] = 9;
    e[207] = 13;
    e[208] = 0x2F;
    EXPECT_EQ(0, memcmp(r + 24, e, sizeof e));
    // These header bytes are never assigned by name; they are zero because the request is cleared
    // first.
    for (int i = 16; i < 24; i++)
        EXPECT_EQ(r[i], 0) << "cookie byte " << i;
}

// A factory-default file (vrinit -d) reproduces the default records; the one
// difference the vocabulary gives is UniRev 3 (UNI 3.1) in Q2931Section.
TEST_F(SigCfg, VrinitDefaultFileGivesTheDefaults)
{
    const char *bin = getenv("ATM_BIN");
    // An unset ATM_BIN gives an empty path, which leads to a skip and not a failure.
    std::string vrinit = bin ? std::string(bin) + "/vrinit" : "";
    if (vrinit.empty() || access(vrinit.c_str(), X_OK) != 0)
        GTEST_SKIP() << "vrinit not built (ATM_BIN unset or no vrinit)";
    // The child inherits ATM_ROOT from the fixture's environment. Its stdout is sent to /dev/null
    // to keep it out of the test output.
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", 1);
        dup2(devnull, 1);
        execl(vrinit.c_str(), "vrinit", "-d", "-a", "2", (char *)nullptr);
        // Reached only when execl fails. _exit avoids running the parent's exit handlers and
        // flushing its copied buffers; status 127 then fails the assertion below.
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);

    for (uint8_t link : {0, 1}) {
        sigPortCfg_s p = dfltPort(link), want = dfltPort(link);
        want.Port = link;
        want.UniRev = 3;
        testing::internal::CaptureStdout();
        EXPECT_EQ(RdPortCfg(&p, link), 0);
        std::string out = testing::internal::GetCapturedStdout();
        // Silence matters here: an older key, a refused value or a missing section would each
        // print a line.
        EXPECT_EQ(out, "");
        // Comparing whole records as bytes is valid because both start from a cleared structure,
        // so their padding agrees.
        EXPECT_EQ(0, memcmp(&p, &want, sizeof p)) << "link " << int(link);
    }
    uint8_t g[40], want[40];
    InitDfltDaiGlblCfg(g);
    InitDfltDaiGlblCfg(want);
    // The record begins 24 bytes into the request, after the header, which the reader must leave
    // alone.
    EXPECT_EQ(RdGlblCfg(reinterpret_cast<sigGlblCfg_s *>(g + 24)), 0);
    EXPECT_EQ(0, memcmp(g, want, sizeof g));
}

TEST_F(SigCfg, EmptyFileKeepsDefaultsExceptPort)
{
    std::string out;
    int rc;
    sigPortCfg_s p = readPort("", 2, &out, &rc);
    sigPortCfg_s want = dfltPort(2);
    // RdPortCfg stores the port before it looks for a section, so this is the one field that
    // differs after a failed read.
    want.Port = 2;
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(0, memcmp(&p, &want, sizeof p));
    EXPECT_EQ(out, "Open /Adapter2/Signaling section fail, USING DEFAULT");
    sigGlblCfg_s g = {};
    EXPECT_EQ(RdGlblCfg(&g), 1);
}

// One row of the fallback test: the keys to insert, then the text and field values expected after
// reading. Text is matched as a substring, so a row may quote just the part it cares about.
struct FallbackCase {
    const char *name;
    const char *sigKeys; // keys of the adapter's signalling section
    const char *output;  // expected text (substring)
    uint8_t addrReg, portDetect, nonStd, prefixKind;
    uint8_t prefix0, prefix1;
};

TEST_F(SigCfg, OlderKeysAndPrefixFallbacks)
{
    // The rows pair current keys with their older names and cover both senses of NoMibSync. In the
    // 256 row the value is refused, so registration stays 1 and the default prefix, kind 9
    // starting 0x2F, survives.
    const FallbackCase cases[] = {
        {"new keys", "AddressRegistration = 0\nNetPrefix = 39aa\nPortChangeDetect = 0\nRegDiffNetPrefix = 0\n", "", 0,
         0, 0, 2, 0x39, 0xaa},
        {"old Ilmi and IlmiPrefix", "Ilmi = 0\nIlmiPrefix = 4501\n",
         "Please update /etc/atm/vrconf to use KEY AddressRegistration instead of Ilmi\n"
         "Please update /etc/atm/vrconf to use KEY NetPrefix instead of IlmiPrefix\n",
         0, 1, 1, 2, 0x45, 0x01},
        {"no prefix at all", "AddressRegistration = 0\n",
         " \nWARNING: link 0, Address Registration disabled,but no NetPrefix configured\n"
         "\tUsing  atm_addr:47000000000000000000000000\n",
         0, 1, 1, 2, 0x47, 0x00},
        {"prefix ignored with registration on", "AddressRegistration = 1\nNetPrefix = 39aa\n", "", 1, 1, 1, 9, 0x2F,
         0x00},
        {"NoMibSync 1", "NoMibSync = 1\n",
         "Please update /etc/atm/vrconf to use KEY PortChangeDetect instead of NoMibSync\n", 1, 0, 1, 9, 0x2F, 0},
        {"NoMibSync 0", "NoMibSync = 0\n", "instead of NoMibSync", 1, 1, 1, 9, 0x2F, 0},
        {"AddressRegistration wraps a byte", "AddressRegistration = 256\n", "out of range", 1, 1, 1, 9, 0x2F, 0},
    };
    for (const FallbackCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The three empty subsections let RdPortCfg reach its end and return 0; without the ILMI
        // one it would return 1.
        std::string file = std::string("[Adapter=0\n[Signalling=0\n") + c.sigKeys +
                           "[Q2931Section=0\n]\n[QSaalSection=0\n]\n[IlmiSection=0\n]\n]\n]\n";
        std::string out;
        int rc;
        sigPortCfg_s p = readPort(file, 0, &out, &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_NE(out.find(c.output), std::string::npos) << out;
        EXPECT_EQ(p.enableAddressReg, c.addrReg);
        EXPECT_EQ(p.enablePortDetect, c.portDetect);
        EXPECT_EQ(p.enableNonStdPrefixReg, c.nonStd);
        EXPECT_EQ(p.prefixKind, c.prefixKind);
        EXPECT_EQ(p.prefixLen, 13);
        EXPECT_EQ(p.NetPrefix[0], c.prefix0);
        EXPECT_EQ(p.NetPrefix[1], c.prefix1);
        // The prefixes in the rows are at most two bytes long, so the remaining eleven must come
        // out as zero padding.
        for (int i = 2; i < 13; i++)
            EXPECT_EQ(p.NetPrefix[i], 0);
    }
}

TEST_F(SigCfg, SignalingNameFoundButSubsectionsOnlyUnderSignalling0)
{
    std::string out;
    int rc;
    sigPortCfg_s p =
        readPort("[Adapter=1\n[Signaling=0\nDaiAdminStatus = 2\n[Q2931Section=0\nUniRev = 4\n]\n]\n]\n", 1, &out, &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(p.AdmStatus, 2);
    // UniRev = 4 sits under Signaling0, where subsections are not looked up, so the default 2
    // remains although DaiAdminStatus from the same parent was applied.
    EXPECT_EQ(p.UniRev, 2u);
    // The three messages carry no newline and therefore run together in the captured text.
    EXPECT_EQ(out, "Open /Adapter1/Signalling0/Q2931 section fail, USING DEFAULT"
                   "Open /Adapter1/Signaling0/QSaal section fail, USING DEFAULT"
                   "Open /Adapter1/Signaling0/Ilmi section fail, USING DEFAULT");
}

// Puts distinct values in the file and checks them by offset, which exposes a key tied to a
// neighbouring field.
TEST_F(SigCfg, SubsectionValuesLandAtTheirOffsets)
{
    std::string out;
    sigPortCfg_s p = readPort("[Adapter=0\n[Signalling=0\n"
                              "[Q2931Section=0\nUniRev = 4\nSigTmrT316p = 77\nSigTmrT316c = 66\nSigVciNumber = 200\n"
                              "SvcRangeEndVci = 70000\nSigVcPeakCellRate_01 = 1000\n]\n"
                              "[QSaalSection=0\nQSaalTmrIdle = 99\n]\n"
                              "[IlmiSection=0\nIlmiSNMPRetries = 9\nIlmiILMIRev = 1\nIlmiPeakCellRate_01 = 5\n"
                              "IlmiILMIVci = 99\n]\n]\n]\n",
                              0, &out);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&p);
    // memcpy reads the word without relying on the alignment or type of the bytes behind b.
    auto at32 = [&](int off) {
        uint32_t v;
        memcpy(&v, b + off, 4);
        return v;
    };
    auto at16 = [&](int off) {
        uint16_t v;
        memcpy(&v, b + off, 2);
        return v;
    };
    EXPECT_EQ(at32(8), 4u);
    // Timer 12 lies at 24 + 4 * 12 = 72 and timer 13 at 76. The file gives T316p first, so this
    // also shows that file order has no effect.
    EXPECT_EQ(at32(72), 66u); // T316c
    EXPECT_EQ(at32(76), 77u); // T316p
    EXPECT_EQ(at16(22), 200);
    EXPECT_EQ(at16(14), 1023); // 70000 does not fit 16 bits: refused
    EXPECT_NE(out.find("SvcRangeEndVci"), std::string::npos);
    // PeakCellRate_01 is 8 bytes into a traffic block: 96 + 8 = 104 here, and 228 + 8 = 236 for
    // ILMI below.
    EXPECT_EQ(at32(104), 1000u);
    // QSaalTmrIdle is the eighth word from 148, so it lies at 148 + 4 * 7 = 176.
    EXPECT_EQ(at32(176), 99u);
    EXPECT_EQ(b[184], 9);
    EXPECT_EQ(at32(188), 1u);
    EXPECT_EQ(at32(236), 5u);
    EXPECT_EQ(at16(204), 16); // no key changes the ILMI VCI

    // A VCI above 255 read as a byte is refused, not wrapped.
    p = readPort("[Adapter=0\n[Signalling=0\n[Q2931Section=0\nSigVciNumber = 300\n]\n]\n]\n", 0, &out);
    EXPECT_EQ(p.SigVciNumber, 5);
    EXPECT_NE(out.find("SigVciNumber: value 300 out of range"), std::string::npos);
}

TEST_F(SigCfg, PerLinkFileReaders)
{
    // The rows cover key case, an unknown revision, a line without a colon ("ilmi 0" is skipped,
    // so registration stays 1) and non-numeric text ("abc" reads as 0).
    struct Case {
        const char *text;
        uint32_t uniRev;
        uint8_t addrReg, nonStd, p0, p12;
    } cases[] = {
        {"UNIREV:31\n", 3, 1, 1, 0x2F, 0},
        {"unirev:32\n", 2, 1, 1, 0x2F, 0},
        {"unirev:40\nilmi 0\n", 4, 1, 1, 0x2F, 0},
        {"ilmi:0\nregisterlecs:0\nilmiprefix:39000000000000000000000011\n", 2, 0, 0, 0x39, 0x11},
        {"ilmiprefix:47\nilmi:abc\n", 2, 0, 1, 0x47, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        writeFile("/etc/atmconf.4", c.text);
        sigPortCfg_s p = dfltPort(4);
        // A marker in the last prefix byte tells two outcomes apart: it survives when no
        // ilmiprefix line is present, and is overwritten even by the short value "47".
        p.NetPrefix[12] = 0xEE;
        EXPECT_EQ(RdAtmConfPortCfg(&p, 4), 0);
        EXPECT_EQ(p.UniRev, c.uniRev);
        EXPECT_EQ(p.enableAddressReg, c.addrReg);
        EXPECT_EQ(p.enableNonStdPrefixReg, c.nonStd);
        EXPECT_EQ(p.NetPrefix[0], c.p0);
        EXPECT_EQ(p.NetPrefix[12], strstr(c.text, "ilmiprefix") ? c.p12 : 0xEE);
        // The per-link reader replaces prefix bytes but leaves the default kind in place.
        EXPECT_EQ(p.prefixKind, 9);
    }
    // No file is written for link 5, so the reader must return 1 and leave every byte alone.
    sigPortCfg_s p = dfltPort(5), want = p;
    EXPECT_EQ(RdAtmConfPortCfg(&p, 5), 1);
    EXPECT_EQ(0, memcmp(&p, &want, sizeof p));
    EXPECT_EQ(sigCfgReaders[1].port, RdAtmConfPortCfg);
    EXPECT_EQ(sigCfgReaders[2].glbl, RdGlblCfg);
}

TEST_F(SigCfg, DaemonLegacyLinkConfiguration)
{
    // Expected uni is the code returned by ChkLnkCfgFile, not the file's number: 31 gives 1, and
    // 40 gives 0 with the warning in hexadecimal.
    struct Case {
        uint16_t rev;
        const char *file; // per-link file (rev 1) or vrconf (rev 2)
        uint32_t uni, ilmi;
        uint8_t noMib, p0, p1;
        const char *out;
    } cases[] = {
        {1, "UniRev:31\nilmi:0\nilmiprefix:3911\n", 1, 0, 0, 0x39, 0x11, ""},
        {1, "unirev:40\n", 0, 1, 0, 0, 0, "Unknow Uni Rev: 0x28 defined for link 6, using 3.0\n"},
        {2, "", 0, 1, 0, 0, 0, ""},
        {2, "[Adapter=6\n[Signalling=0\nUniRev = 31\nIlmi = 0\nNoMibSync = 1\n]\n]\n", 1, 0, 1, 0x47, 0,
         "instead of Ilmi"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        AtmConfIfRev = c.rev;
        writeFile(c.rev == 1 ? "/etc/atmconf.6" : "/etc/atm/vrconf", c.file);
        // ChkLnkCfgFile resets only the first prefix byte, so the array is cleared here to keep
        // rows independent.
        memset(achIlmiPrefix, 0, sizeof achIlmiPrefix);
        // Static storage is needed because the callback is a plain function pointer, and a lambda
        // that captures cannot convert to one.
        static uint8_t gotPrefix[13];
        static int gotLink;
        // -1 means the callback was not called; it must run with link 6 exactly when registration
        // is off.
        gotLink = -1;
        // 99 is not a code the function can return, so the check also proves that the output was
        // written.
        uint32_t uni = 99;
        testing::internal::CaptureStdout();
        ChkLnkCfgFile(6, &uni, [](int l, const uint8_t *pfx) {
            gotLink = l;
            memcpy(gotPrefix, pfx, 13);
        });
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.out), std::string::npos) << out;
        EXPECT_EQ(uni, c.uni);
        EXPECT_EQ(fIlmi, c.ilmi);
        // The per-link reader never sets No_MIB_Sync, so its value says something only for the
        // sectioned file.
        if (c.rev == 2) {
            EXPECT_EQ(No_MIB_Sync, c.noMib);
        }
        EXPECT_EQ(gotLink, c.ilmi == 0 ? 6 : -1);
        if (c.ilmi == 0) {
            EXPECT_EQ(gotPrefix[0], c.p0);
            EXPECT_EQ(gotPrefix[1], c.p1);
        }
    }
    // Removes the file and restores the initial revision, so later code in this process sees the
    // usual state.
    unlink((gRoot + "/etc/atmconf.6").c_str());
    AtmConfIfRev = 2;
}

} // namespace
