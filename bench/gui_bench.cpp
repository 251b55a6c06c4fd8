// gui_bench: (a) the console's paged VC table read of 1000 circuits against a
// bare loop of the same paged dai_req calls; (b) reading a profile of 8
// adapters with 8 PVCs per LEC into the model against the configuration
// library reading the same keys directly. One run; prints both ratios.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../tests/support/test_proc.h"
#include "cfgfile.h"
#include "dai_objects.h"
#include "pdf_edit.h"
#include "sigcfg.h"

// Compares the console's model classes with plain loops that fetch the same data, once for the
// circuit table and once for the stored profile. Each comparison prepares its own root directory,
// points ATM_ROOT at it, and then runs both loops in three rounds, keeping the fastest time of
// each. The ratio is plain time over model time, so 1 means the model adds no cost and smaller
// values mean it is slower. A negative return marks a failed setup or a wrong row count, and main
// turns that into exit status 1; the ratio does not affect the status.
static double now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

/* The same requests the model sends, without the objects: count, then chunks of 41. */
static int bareTable(dai_hdl_t *h, std::vector<uint8_t> &rows)
{
    // One chunk is the 16-byte request header plus 41 rows of 24 bytes, 1000 bytes in all. The
    // function returns the number of rows copied, or -1 if a request fails.
    std::vector<uint8_t> buf(16 + 41 * 24);
    req_param_t *r = reinterpret_cast<req_param_t *>(buf.data());
    *r = {DAI_VC_INFO, GET_VC_TBL_NROWS, 0, 0, 16, 16, 1, 0, REQ_NOT_SERVICED};
    if (dai_req(h, r) != 0)
        return -1;
    unsigned n = r->NRow, got = 0;
    rows.resize(size_t(n) * 24);
    *r = {DAI_VC_INFO, GET_VC_TBL, 0, 0, uint16_t(buf.size()), 16, 1, 41, REQ_NOT_SERVICED};
    // The request is sent again without being touched here, so each chunk continues from the
    // position the previous answer left in it. A table of 1000 rows takes 25 calls: 24 chunks of
    // 41 make 984, and the last one adds 16.
    while (got < n) {
        if (dai_req(h, r) != 0)
            return -1;
        // The cap keeps the copy inside rows, which was sized from the first count, even if an
        // answer holds more rows than are still wanted.
        unsigned k = r->NRow < n - got ? r->NRow : n - got;
        memcpy(rows.data() + got * 24, buf.data() + 16, k * 24);
        got += k;
        // A position back at row 1 means the read has come round to the start, so it stops even if
        // fewer than n rows arrived; the caller then notices the short count.
        if (r->RowM == 1)
            break;
    }
    return int(got);
}

static double benchTable(const std::string &root)
{
    std::vector<std::string> args = {"dlpi_peer", "-r", root};
    // These are 998 circuits, on VCIs 17 to 1014. The checks below want exactly 1000 rows, so the
    // table must contain two more besides these.
    for (int vci = 17; vci < 17 + 998; vci++)
        args.insert(args.end(), {"-P", "0:0:" + std::to_string(vci) + ":0x81"});
    pid_t pid = -1;
    if (!test_start(&pid, test_bin("dlpi_peer"), args, "dlpi_peer: ready", root.c_str())) {
        fprintf(stderr, "gui_bench: dlpi_peer did not start ($ATM_BIN)\n");
        return -1;
    }
    setenv("ATM_ROOT", root.c_str(), 1);
    dai_hdl_t *h = nullptr;
    if (dai_open(0, O_RDWR, &h) != 0)
        return -1;
    const int N = 300;
    std::vector<uint8_t> rows;
    vccInfo v(h, 0, 0);
    double best_m = 1e9, best_b = 1e9;
    for (int round = 0; round < 3; round++) {
        double t0 = now();
        // Every pass is checked, so a short or failed read ends the benchmark instead of counting
        // as a fast one.
        for (int i = 0; i < N; i++)
            if (!v.GetEntireTable() || v.hdr()->NRow != 1000)
                return -1;
        double t1 = now();
        for (int i = 0; i < N; i++)
            if (bareTable(h, rows) != 1000)
                return -1;
        double t2 = now();
        // The fastest of three rounds is the one least disturbed by other load.
        best_m = std::min(best_m, t1 - t0);
        best_b = std::min(best_b, t2 - t1);
    }
    printf("(a) GetEntireTable of 1000 circuits: %.0f tables/s; bare paged dai_req loop: %.0f tables/s; ratio %.2f "
           "(goal 0.8)\n",
           N / best_m, N / best_b, best_b / best_m);
    dai_close(0, h);
    test_stop(&pid);
    // For example, 0.24 s for the bare loop and 0.30 s for the model give 0.8.
    return best_b / best_m;
}

/* The keys ReadPdf reads, read straight through the library. */
static void directRead()
{
    const char *f = "/etc/atm/vrconf";
    char buf[256];
    int32_t v;
    // Opens a section, reads the listed keys and closes it again; a section that cannot be opened
    // is skipped. The values are thrown away, numbers into v and text into the shared buffer, so
    // len must not exceed 4 for T_LONG or 256 for text.
    auto keys = [&](const std::string &path, std::initializer_list<const char *> ks, int type, int len) {
        SectHandle *s = OpenSection(f, path.c_str(), SECT_READ);
        if (!s)
            return;
        for (const char *k : ks)
            ReadKey(s, k, type == T_LONG ? static_cast<void *>(&v) : buf, type, len);
        CloseSection(s);
    };
    keys("/GlobalSigParams0", {"DaiRev", "MaxUsrSaps", "MaxMptEndpts", "MaxPtToMpt", "MaxPtToPt"}, T_LONG, 4);
    for (int n = 0; n < 8; n++) {
        std::string a = "/Adapter" + std::to_string(n);
        keys(a, {"InterruptNumber", "Framing", "VPI"}, T_LONG, 4);
        keys(a + "/RedundantLink0", {"RLPrimary", "RLBackup", "RLAutoSwitch"}, T_LONG, 4);
        sigPortCfg_s p{};
        RdPortCfg(&p, uint8_t(n));
        keys(a + "/Signalling0", {"Enabled", "DaiAdminStatus", "UniRev", "NetPrefix"}, T_ASCII, 64);
        keys(a + "/Signalling0/Q2931Section0", {"UniRev"}, T_LONG, 4);
        for (int i = 0; i < 16; i++) {
            std::string l = a + "/LEC" + std::to_string(i);
            keys(l,
                 {"Enabled", "Config", "EnhancedVC", "Mfs", "L3Mtu", "ElanType", "Lecs", "Default_PCR", "V2_Capable"},
                 T_LONG, 4);
            keys(l, {"ElanName", "AtmPrefix", "AtmEsiSel", "Rate_Units"}, T_ASCII, 64);
            SectHandle *s = OpenSection(f, l.c_str(), SECT_READ);
            // Starts out empty, so a LEC without a section or without this key skips the PVC part.
            char file[256] = {};
            if (s) {
                ReadKey(s, "PvcConfFile", file, T_ASCII, 255);
                CloseSection(s);
            }
            if (strlen(file) > 1 && (s = OpenSection(file, "/PVC", SECT_READ)) != nullptr) {
                // OpenSection has already positioned the handle on the first /PVC section, so keys
                // are read before moving on. The same handle walks through the rest and is closed
                // once.
                do
                    for (const char *k : {"VC", "Default", "Addr", "Encap", "Bcast", "Srv_Cls", "PCR", "Rate_Units"})
                        ReadKey(s, k, buf, T_ASCII, 64);
                while (OpenNextSection(s));
                CloseSection(s);
            }
            std::string e = a + "/LES" + std::to_string(i);
            keys(e, {"Enabled", "Mfs", "MfsStrict", "ElanNameStrict", "ElanType"}, T_LONG, 4);
            keys(e, {"ElanName", "ElanTbl"}, T_ASCII, 255);
        }
        keys(a + "/LECS0", {"Enabled", "EtherMfs", "TRMfs", "ElanType"}, T_LONG, 4);
        keys(a + "/LECS0", {"AtmPrefix", "AtmEsiSel"}, T_ASCII, 64);
        keys(a + "/IP15770", {"Enabled", "Config"}, T_LONG, 4);
        keys(a + "/IP15770", {"AtmPrefix", "AtmEsiSel", "ServerIPAddress", "ServerIPMask", "IPAddress", "PvcConfFile"},
             T_ASCII, 64);
    }
}

static double benchProfile(const std::string &root)
{
    setenv("ATM_ROOT", root.c_str(), 1);
    std::filesystem::create_directories(root + "/etc/atm");
    // Creates the profile that ReadPdf loads below.
    if (test_run({test_bin("vrinit"), "-d"}, nullptr, false) != 0) {
        fprintf(stderr, "gui_bench: vrinit -d failed ($ATM_BIN)\n");
        return -1;
    }
    atmDevices.reset();
    {
        // The profile is loaded first, then the circuits are added to the global model, and each
        // adapter is written back once its 16 LECs are filled. This makes 8 x 16 x 8 = 1024 PVCs,
        // with VCIs 100 to 107 repeated in every LEC.
        DriverPdfEdit pe(nullptr, false);
        pe.ReadPdf();
        for (int n = 0; n < 8; n++) {
            for (int i = 0; i < 16; i++)
                for (int k = 0; k < 8; k++) {
                    AtmBridgedPvc p;
                    p.vci = uint16_t(100 + k);
                    p.srv.srv_cls = k % 2 ? 2 : 3;
                    atmDevices.lec[n][i].pvcs.append(p);
                }
            pe.WriteLink(short(n));
        }
    }
    const int N = 5;
    double best_m = 1e9, best_d = 1e9;
    size_t pvcs = 0;
    for (int round = 0; round < 3; round++) {
        double t0 = now();
        for (int i = 0; i < N; i++) {
            // Clears what the previous pass loaded, so each timed read fills an empty model.
            atmDevices.reset();
            DriverPdfEdit pe(nullptr, false);
            pe.ReadPdf();
        }
        double t1 = now();
        for (int i = 0; i < N; i++)
            directRead();
        double t2 = now();
        best_m = std::min(best_m, t1 - t0);
        best_d = std::min(best_d, t2 - t1);
    }
    // Counts what the last timed ReadPdf loaded from the files, not what was appended during
    // setup, so the printed number shows whether the circuits survived the round trip.
    for (int n = 0; n < 8; n++)
        for (int i = 0; i < 16; i++)
            pvcs += atmDevices.lec[n][i].pvcs.entries();
    printf("(b) ReadPdf of 8 adapters, %zu PVCs: %.1f ms; the library reading the same keys: %.1f ms; ratio %.2f\n",
           pvcs, best_m / N * 1e3, best_d / N * 1e3, best_d / best_m);
    return best_d / best_m;
}

int main()
{
    std::string r1 = test_tmproot("guibench"), r2 = test_tmproot("guibench");
    if (r1.empty() || r2.empty())
        return 1;
    // Both parts run even if the first fails, and both directories are removed either way.
    double a = benchTable(r1);
    double b = benchProfile(r2);
    std::filesystem::remove_all(r1);
    std::filesystem::remove_all(r2);
    return a < 0 || b < 0 ? 1 : 0;
}
