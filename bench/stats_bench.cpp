// stats_bench: one tick of the statistics notebook's Signalling and AAL5
// pages, and one of the LEC page with 500 LE_ARP rows (their DAI requests, the
// display rules and the X requests they cause), each against a bare loop
// sending the same DAI requests to the same host; and the X requests of a
// tick in which no value changed (XNextRequest before and after). Runs under
// an Xvfb of its own against a switch, a kernel host of two adapters with a
// LES and a Ready LEC on the first, and uninetd; one run, prints the figures.
#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gui_env.h"
#include "gui_system.h"
#include "lec_rec.h"
#include "les_rec.h"
#include "vr_stats.h"

namespace
{
double now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void settle()
{
    XSync(zApp::app->dpy, False);
    while (XtAppPending(zApp::app->ctx))
        XtAppProcessEvent(zApp::app->ctx, XtIMAll);
}

/* One request of len bytes in b; 0 when the module answered it. */
int request(dai_hdl_t *h, std::vector<uint8_t> &b, uint16_t prim, uint16_t type, unsigned char link, unsigned char unit,
            uint16_t len, uint16_t rowm = 1, uint16_t nrow = 0)
{
    if (b.size() < len)
        b.resize(len);
    auto *hd = reinterpret_cast<req_param_t *>(b.data());
    *hd = {prim, type, link, unit, len, DAI_HDR_SIZE, rowm, nrow, REQ_NOT_SERVICED};
    return dai_req(h, hd);
}

/* A whole table as the request objects read it: the row count, then chunks of rows, each
   from the row the previous answer names, until the module starts again from row 1. */
int table(dai_hdl_t *h, std::vector<uint8_t> &b, uint16_t prim, uint16_t countType, uint16_t type, unsigned char link,
          unsigned char unit, uint16_t rowSize, uint16_t chunk)
{
    if (request(h, b, prim, countType, link, unit, DAI_HDR_SIZE) != 0)
        return -1;
    unsigned n = reinterpret_cast<req_param_t *>(b.data())->NRow;
    uint16_t rowm = 1;
    for (unsigned got = 0; got < n;) {
        if (request(h, b, prim, type, link, unit, uint16_t(DAI_HDR_SIZE + chunk * rowSize), rowm, chunk) != 0)
            return -1;
        auto *hd = reinterpret_cast<req_param_t *>(b.data());
        got += hd->NRow;
        rowm = hd->RowM;
        if (rowm == 1 || hd->NRow == 0)
            break;
    }
    return 0;
}

/* The LEC page's requests of one tick with its LEC active: state and statistics, the LE_ARP
   table, and with the BUS connected the LES/BUS table's statistics and VC table. */
struct BareLec {
    std::vector<uint8_t> b;
    bool bus = false;
    int tick(dai_hdl_t *h, unsigned char link)
    {
        if (request(h, b, DAI_LEC_INFO, GET_LEC_STATE, link, 0, DAI_HDR_SIZE + 16) != 0 ||
            request(h, b, DAI_LEC_INFO, GET_LEC_STATS, link, 0, DAI_HDR_SIZE + 2656) != 0 ||
            table(h, b, DAI_LEC_INFO, GET_LEC_TBL_NROWS, GET_LEC_TBL, link, 0, 72, 13) != 0)
            return -1;
        if (bus && (request(h, b, DAI_LEC_INFO, GET_LEC_STATS, link, 0, DAI_HDR_SIZE + 2656) != 0 ||
                    table(h, b, DAI_VC_INFO, GET_VC_TBL_NROWS, GET_VC_TBL, link, 0, 24, 41) != 0))
            return -1;
        return 0;
    }
};

/* The four requests of one tick, sent without the request objects. */
struct Bare {
    std::vector<uint8_t> sig = std::vector<uint8_t>(320), vc = std::vector<uint8_t>(16 + 16 * 24),
                         suni = std::vector<uint8_t>(252), aal = std::vector<uint8_t>(116);
    int tick(dai_hdl_t *h, unsigned char link)
    {
        struct {
            std::vector<uint8_t> *b;
            uint16_t prim, type, szio, rowm, nrow;
        } rq[] = {{&sig, DAI_SIG_INFO, 1, DAI_SIGHDR_SIZE, 1, 0},
                  {&vc, DAI_VC_INFO, GET_VC_TBL, 16, 1, 16},
                  {&suni, DAI_BRD_INFO, GET_SUNI_STATS, 16, 1, 0},
                  {&aal, DAI_BRD_INFO, GET_AAL_DRV_STATS, 16, 1, 0}};
        for (auto &r : rq) {
            auto *hd = reinterpret_cast<req_param_t *>(r.b->data());
            *hd = {r.prim, r.type, link, 0, uint16_t(r.b->size()), r.szio, r.rowm, r.nrow, REQ_NOT_SERVICED};
            if (dai_req(h, hd) != 0)
                return -1;
        }
        return 0;
    }
};

/* LES 0 and LEC 0 on adapter 0, the LEC straight to the LES (selector 0x20 of the link's
   address); true once the LEC is Ready, or has found its BUS (without a TAP bridge here, the
   LEC may stay there) */
bool startLec(SigSwitch &sw, SigHost &h)
{
    auto vr = [&](const char *sect, const char *key, const std::string &val) {
        return tenv_run({"vrinit", "-m", "-s", sect, "-k", key, "-v", val}, h.root) == 0;
    };
    /* the link's own address (static, ILMI off): its prefix, ESI and selector 0x20 make the LES's */
    SigReq st = h.link_status(0);
    sigLnkStatus_s ls;
    memcpy(&ls, st.pl(), sizeof ls);
    char hex[41];
    for (int i = 0; i < 20; i++)
        snprintf(hex + 2 * i, 3, "%02x", ls.atmAddr[i]);
    std::string prefix(hex, 26), esi(hex + 26, 12);
    /* the switch routes the address (the LES's and the BUS's, whatever the selector) to the link's port */
    uint8_t lesAddr[20];
    memcpy(lesAddr, ls.atmAddr, 19);
    lesAddr[19] = 0x20;
    if (int e = swc_uni_addr_set(&sw.cli, h.first_port, lesAddr); e != 0) {
        fprintf(stderr, "stats_bench: the switch refused the LES's address (%d)\n", e);
        return false;
    }
    FILE *f = fopen((h.root + "/etc/atm/lesconf0.0").c_str(), "w");
    if (!f) {
        fprintf(stderr, "stats_bench: no LES client file\n");
        return false;
    }
    fprintf(f, "%s/00\n", esi.c_str());
    fclose(f);
    std::string out;
    bool ok = vr("/Adapter0/LES0", "Enabled", "1") && vr("/Adapter0/LES0", "ElanName", "bench") &&
              vr("/Adapter0/LEC0", "Enabled", "1") && vr("/Adapter0/LEC0", "Lecs", "0") &&
              vr("/Adapter0/LEC0", "ElanName", "bench") && vr("/Adapter0/LEC0", "AtmPrefix", prefix) &&
              vr("/Adapter0/LEC0", "AtmEsiSel", esi + "20") &&
              tenv_run({"les", "-e", "-a", "0", "-u", "0"}, h.root, &out) == 0;
    /* the LES takes calls once the daemon has its address */
    lesInfo les(ioctlDesc, 0, 0);
    ok = ok && sig_wait(
                   [&] {
                       const uint8_t *d = les.GetState(0, 0);
                       les_state_t st = {};
                       if (d)
                           memcpy(&st, d, sizeof st);
                       return st.state == 1 && st.sig_up != 0;
                   },
                   10000);
    ok = ok && tenv_run({"lec", "-a", "0", "-u", "0"}, h.root, &out) == 0;
    if (!ok) {
        fprintf(stderr, "stats_bench: LES or LEC did not start: %s\n", out.c_str());
        return false;
    }
    auto state = [&] { return h.softc(0)->lec[0].state; };
    if (sig_wait([&] { return state() == LEC_READY; }, 10000) || state() == 6)
        return true;
    fprintf(stderr, "stats_bench: LEC 0 in state %u, not Ready\n%s\n", unsigned(h.softc(0)->lec[0].state),
            h.messages().c_str());
    std::string log = h.log();
    fprintf(stderr, "%s\n", log.substr(log.size() > 3000 ? log.size() - 3000 : 0).c_str());
    return false;
}

/* n bridged PVCs on LEC 0 of adapter 0, each its own LE_ARP row: MAC 02:00:00:01:hi:lo on VCIs
   from 300 on; 0 when all were added */
int addPvcs(int n)
{
    lecRequest rq(ioctlDesc, 0, 0);
    int added = 0;
    for (uint16_t vci = 300; added < n && vci < 1000; vci++) {
        bdgPvcReqStruct p = {};
        const uint8_t mac[6] = {2, 0, 0, 1, uint8_t(added >> 8), uint8_t(added)};
        memcpy(p.mac, mac, 6);
        p.vci = vci;
        p.encap = 1;
        p.srv_cls = 3;
        p.pcr = 10000;
        if (rq.addPvc(p, false) == 0)
            added++;
        else
            fprintf(stderr, "stats_bench: BRDG_PVCADD on VCI %u: status %u (%d added)\n", vci, rq.status(), added);
    }
    return added == n ? 0 : -1;
}

/* The median time of one page tick and of one bare tick over rounds run in turn, so that
   both see the same load. */
template <typename P, typename B> bool medians(P page, B bare, int rounds, int n, double *pageUs, double *bareUs)
{
    for (int i = 0; i < n / 2; i++)
        page(), bare();
    settle();
    std::vector<double> pageT, bareT;
    for (int r = 0; r < rounds; r++) {
        double t0 = now();
        for (int i = 0; i < n; i++) {
            page();
            XFlush(zApp::app->dpy);
        }
        settle();
        double t1 = now();
        for (int i = 0; i < n; i++)
            if (bare() != 0) {
                fprintf(stderr, "stats_bench: a bare request failed\n");
                return false;
            }
        double t2 = now();
        pageT.push_back((t1 - t0) / n * 1e6);
        bareT.push_back((t2 - t1) / n * 1e6);
    }
    std::sort(pageT.begin(), pageT.end());
    std::sort(bareT.begin(), bareT.end());
    *pageUs = pageT[pageT.size() / 2];
    *bareUs = bareT[bareT.size() / 2];
    return true;
}

/* The most X requests of five ticks after a first one. */
template <typename P> unsigned long stillRequests(P page)
{
    page();
    settle();
    unsigned long most = 0;
    for (int i = 0; i < 5; i++) {
        unsigned long before = XNextRequest(zApp::app->dpy);
        page();
        unsigned long sent = XNextRequest(zApp::app->dpy) - before;
        most = sent > most ? sent : most;
    }
    return most;
}

int run()
{
    std::string base = test_tmproot("statsbench");
    GuiSysEnv sys;
    if (!sys.start(base)) {
        fprintf(stderr, "stats_bench: the system did not come up ($ATM_BIN)\n");
        return 1;
    }
    setenv("ATM_ROOT", sys.host->root.c_str(), 1);
    if (dai_open(0, O_RDONLY, &ioctlDesc) != 0) {
        fprintf(stderr, "stats_bench: no DAI device\n");
        return 1;
    }
    DaiOpenSuccess = true;
    BoardIsThere[0] = BoardIsThere[1] = true;
    tblFontSpec.pointSize = 120;
    /* link 1 still: its port disabled, so no frame moves on it */
    sys.host->sigsetup({"-d", "-l", "1"});

    int rc = 0;
    {
        zNotebookDialog nb(nullptr, "Statistics bench", 578);
        DStatsDlgSignallingPG sig(&nb, 0);
        DStatsDlgAAL5PG aal(&nb, 0);
        DStatsDlgSignallingPG sig1(&nb, 1);
        DStatsDlgAAL5PG aal1(&nb, 1);
        for (zDialogPage *p : std::initializer_list<zDialogPage *>{&sig, &aal, &sig1, &aal1})
            nb.addPage(p);
        nb.show();
        settle();

        const int rounds = 21;
        Bare bare;
        double page = 0, req = 0;
        if (!medians([&] { sig.Update(), aal.Update(); }, [&] { return bare.tick(ioctlDesc, 0); }, rounds, 100, &page,
                     &req))
            rc = 1;
        printf("stats_bench: Signalling + AAL5 tick %.1f us, the bare requests %.1f us (medians of %d rounds): %.2fx "
               "(goal <= 1.5)\n",
               page, req, rounds, page / req);

        /* ticks on the still link: after the first, nothing changes and nothing is drawn */
        unsigned long most = stillRequests([&] { sig1.Update(), aal1.Update(); });
        printf("stats_bench: X requests of a tick without change: %lu (goal 0)\n", most);
        if (most != 0)
            rc = 1;
    }
    /* the LEC page: LEC 0 of link 0 active, with 500 bridged PVCs as its LE_ARP rows */
    if (rc == 0 && !(startLec(*sys.sw, *sys.host) && addPvcs(500) == 0)) {
        fprintf(stderr, "stats_bench: no Ready LEC with 500 LE_ARP rows\n");
        rc = 1;
    }
    if (rc == 0) {
        zNotebookDialog nb(nullptr, "Statistics bench LEC", 578);
        DStatsDlgLECPG lec(&nb, 0);
        nb.addPage(&lec);
        nb.show();
        settle();
        lec.Update();
        unsigned rows = lec.conns->lec->hdr()->NRow;
        if (lec.result == 0 || rows < 500) {
            fprintf(stderr, "stats_bench: the LEC page shows %u LE_ARP rows, page result %d\n", rows, lec.result);
            rc = 1;
        }
        const int rounds = 11;
        BareLec bare;
        bare.bus = lec.result == 2;
        double page = 0, req = 0;
        if (rc == 0 &&
            !medians([&] { lec.Update(); }, [&] { return bare.tick(ioctlDesc, 0); }, rounds, 10, &page, &req))
            rc = 1;
        printf("stats_bench: LEC tick with %u LE_ARP rows (LEC state %lld%s) %.1f us, the bare requests %.1f us "
               "(medians of %d rounds): %.2fx (goal <= 1.5)\n",
               rows, (long long)lec.lastState, bare.bus ? ", LES/BUS table too" : "", page, req, rounds, page / req);
        unsigned long most = stillRequests([&] { lec.Update(); });
        printf("stats_bench: X requests of a LEC tick without change: %lu (goal 0)\n", most);
        if (most != 0)
            rc = 1;
    }
    dai_close(0, ioctlDesc);
    sys.stop();
    std::filesystem::remove_all(base);
    return rc;
}
} // namespace

/* Without a display: an Xvfb of its own, and this program again under it. */
void zApp::zAppEntry()
{
    if (dpy) {
        exit(run());
    }
    if (getenv("STATS_BENCH_CHILD")) {
        fprintf(stderr, "stats_bench: no X display\n");
        exit(1);
    }
    std::string dir = test_tmproot("statsbenchx");
    GuiDisplay d;
    if (dir.empty() || !d.start(dir)) {
        fprintf(stderr, "stats_bench: Xvfb did not start\n");
        exit(1);
    }
    setenv("STATS_BENCH_CHILD", "1", 1);
    pid_t p = fork();
    if (p == 0) {
        execv("/proc/self/exe", argv);
        _exit(127);
    }
    int st = 0;
    waitpid(p, &st, 0);
    d.stop();
    std::filesystem::remove_all(dir);
    exit(WIFEXITED(st) ? WEXITSTATUS(st) : 1);
}
