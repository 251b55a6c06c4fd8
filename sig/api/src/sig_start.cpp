/*
 * Daemon start-up: options, detaching, the start-up order, the general
 * configuration, the global restart and the interface MTU command.
 * Daemon thread only.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "callapi.h"
#include "q93b.h"
#include "qsaal_kit.h"
#include "sigd.h"
#include "ume.h"

// Brings the daemon up and restarts it as a whole. parseArgs fills the debug and configuration
// globals, StartSig opens the system services and the driver and registers the tasks, and
// SysTaskInitGen then initialises the call API and the layers for the links StartSig counted. A
// global restart has two halves joined by gReStartDue: a readiness check that marks it, and a
// later teardown that ends by running StartSig again. ChngMtu stands apart and serves interface
// MTU changes. SysCfg and lnkmgmt carry the state between these steps.
U8 DebugMode;
// Makes uniCfgGen apply debugMask through setDbgLevels once the layers are configured.
U8 InitDbgOn;
const char SigRelId[] = "@(#) $Id: Brontavesk UNI Signaling  sig_C20 Fri Feb 19 11:29:43 CST 1999 $";

static const char *const kOptStr[] = {"D:Sc:"};

static void usage(const char *prog)
{
    fprintf(stdout, "%s [ -D modes ] [-c rev] [ -S ]\n", prog);
    fputs("  where:\n", stdout);
    fputs("\t[ -D modes] enables debug output\n", stdout);
    fputs("\t\tmodes: m - AAL, u - UME, s - QSAAL, q - Q.93b, a - API\n", stdout);
    fputs("\t[ -c rev ] Config. file rev #, 1 is atmconf.x, 2 is vrconf (default)\n", stdout);
    fputs("\t[ -S ] disable MIB sync after Addr Reg (config rev 1 only\n", stdout);
}

int parseArgs(int idx, int argc, char **argv)
{
    // Must be an int: getopt ends with -1, which a plain char cannot hold on every platform.
    int c;
    bool wantS = false;
    optind = 0; /* a full rescan, whatever an earlier one left behind */
    while ((c = getopt(argc, argv, kOptStr[idx])) != -1) {
        switch (c) {
        case 'D':
            DebugMode = 1;
            InitDbgOn = 1;
            // Letters add up, and letters without a case are ignored: "-D mq" adds bits 1 and 8,
            // giving 9, the form setDbgLevels expects.
            for (const char *m = optarg; *m; m++)
                switch (*m) {
                case 'a':
                case 'A':
                    debugMask |= 16;
                    break;
                case 'm':
                case 'M':
                    debugMask |= 1;
                    break;
                case 'q':
                case 'Q':
                    debugMask |= 8;
                    break;
                case 'u':
                case 'U':
                    debugMask |= 2;
                    break;
                case 's':
                    debugMask |= 4;
                    break;
                }
            break;
        case 'c':
            AtmConfIfRev = U16(atoi(optarg));
            break;
        case 'S':
            wantS = true;
            break;
        default:
            usage(argv[0]);
            exit(1);
        }
    }
    // Tested after the loop, so -S and -c may be given in either order.
    if (wantS && AtmConfIfRev != 1)
        SPrint("-S not supported, disable MIB Synchronization via config file\n");
    No_MIB_Sync = 1;
    return 0;
}

static S16 cfgIoTsk(Pst *pst, Buffer *m, Ent e, Inst i, void *a) { return CheckIO(pst, m, e, i, a); }

// Serves both the first start and the end of a global restart. A failing step returns at once
// without undoing the earlier ones.
S16 StartSig(void)
{
    if (SysServInit() != ROK) {
        SPrint("System Service initialization FAILED\n");
        return RFAILED;
    }
    SigRegHandlers();
    if (CfgIO() != ROK) {
        SPrint("ATM Driver Interface Configuration FAILED, Aborting\n");
        return RFAILED;
    }
    U16 n = GetLinkCnt();
    SysCfg.links = n;
    // The count is checked before it is narrowed to U8 and used to allocate the port definitions.
    if (n == 0 || n > MAX_LINKS) {
        SPrint("No ATM Interfaces Configured, Aborting\n");
        return RFAILED;
    }
    lnkmgmt.links = U8(n);
    if (lnkmgmt.apiRev != 0) {
        char t[96];
        snprintf(t, sizeof t, "Please trigger signaling startup deamon by 'sigsetup -s' %d", n);
        SPrint(t);
    }
    SRegInit(ENT_AAL_ACT, 0, aalActvInit);
    SRegInit(ENT_UM, 0, umActvInit);
    SRegInit(ENT_AS, 0, asActvInit);
    SRegInit(ENT_AM, 0, amActvInit);
    SRegTsk(ENT_SIGD, 0, TSK_TYPE_IDLE, 0, cfgIoTsk);
    if (AllocSigPortDefs(U8(n)) != ROK)
        SError(0, 0);
    // The idle loop is registered only when this is not a restart, since StartSig is then entered
    // a second time.
    if (!IsSysReStart())
        SRegIdleLoop();
    return ROK;
}

// Relies on lnkmgmt.links, so StartSig must have succeeded first. The API is initialised before
// uniCfgGen, which installs the API's primitives in the Q.93B layer.
S16 SysTaskInitGen(void)
{
    if (AtmSigApiInit(lnkmgmt.links) != 0) {
        SPrint("System API initialization FAILED\n");
        return RFAILED;
    }
    ApplUtilInit();
    if (uniCfgGen(lnkmgmt.links) != ROK) {
        SPrint("uniCfgGen FAILED\n");
        return RFAILED;
    }
    return ROK;
}

static bool gReStartDue;

/* Readiness only: the restart itself runs once the answer is on its way
 * (SigGlblReStartDue), since it closes the channel that carries it. */
S16 SigGlblReStart(U8 *)
{
    for (U8 l = 0; l < lnkmgmt.links; l++) {
        PortRec *p = lnkmgmt.port[l];
        // A link that has no state or no port record does not hold the restart back.
        if (!lnkmgmt.lnkState[l] || !p)
            continue;
        // One link that has not reported, and is neither disabled nor without ILMI, is enough to
        // refuse the restart for all of them.
        if (!(p->state & PS_REPORTED) && !(p->ctrl & (PC_DAI_DIS | PC_DRV_DIS | PC_ILMI_LOST))) {
            SPrint("SYSTEM RESTART not ready, run the command again when system is ready\n");
            return 1;
        }
    }
    gReStartDue = true;
    return 0;
}

// ProcDaiMsg calls this after each request it answers, so it returns at once unless a restart was
// marked.
void SigGlblReStartDue(void)
{
    if (!gReStartDue)
        return;
    gReStartDue = false;
    for (U8 l = 0; l < lnkmgmt.links; l++) {
        PortRec *p = lnkmgmt.port[l];
        if (!p || !(lnkmgmt.lnkState[l] & 2))
            continue;
        // Both users of a link are disabled before either is unbound, and a step whose control bit
        // shows it already done is left out.
        bool ilmi = p->state & PS_ADDR_REG;
        if ((p->state & PS_Q93B_CFG) && !(p->ctrl & PC_Q93B_DIS))
            uniAmMCntrl(l, AM_SAELMNT, AM_ADISIMM);
        if (ilmi && !(p->ctrl & PC_UME_DIS))
            uniUmMCntrl(l, AM_SAELMNT, AM_ADISIMM);
        if ((p->state & PS_Q93B_CFG) && !(p->ctrl & PC_Q93B_UBND))
            uniAmMCntrl(l, AM_SAELMNT, AM_AUBND);
        if (ilmi && !(p->ctrl & PC_UME_UBND))
            uniUmMCntrl(l, AM_SAELMNT, AM_AUBND);
    }
    // The link states may be wiped, and the port definitions freed, only after the loop above,
    // which reads both.
    memset(lnkmgmt.lnkState, 0, sizeof lnkmgmt.lnkState);
    memset(lnkmgmt.sapMark, 0, sizeof lnkmgmt.sapMark);
    FreeSigPortDefs();
    lnkmgmt.cfgCount = 0;
    // uniCfgGen counts a zero here as one call per link, which holds until a new global
    // configuration sets the limit.
    if (lnkmgmt.apiRev != 0)
        SysCfg.MaxPtToPt = 0;
    // Plain assignment, so LG_GLBL_CFG and the other global flags are dropped together.
    lnkmgmt.glblFlags = LG_RESTARTED;
    amShutdown();
    FreeApplElemQue();
    FreeApiElemQue();
    SysReInit();
    PortMemReInit();
    CloseIO();
    CloseSocket();
    ApiReqReInit();
    MacIOReInit();
    MsgReInit();
    if (StartSig() != ROK) {
        SPrint("Signalling Handoff failed\n");
        SError(31611, 0);
    }
}

static int ioctlSetMtu(const char *ifName, int mtu)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return errno;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifName);
    ifr.ifr_mtu = mtu;
    // errno is saved before close, which could overwrite it.
    int r = ioctl(s, SIOCSIFMTU, &ifr) == 0 ? 0 : errno;
    close(s);
    return r;
}
// ChngMtu sets the MTU only through this pointer, so another setter can be put in its place; it
// must return 0 or an errno value.
int (*sigSetIfMtu)(const char *ifName, int mtu) = ioctlSetMtu;

/* The MTU of interface lanmux<ifNum> is set by a direct ioctl (no shell
 * command); whatever the outcome, the module then hears that the interface
 * is ready, so that its protocol never waits for an MTU that cannot be set. */
S16 ChngMtu(U32 ifNum, U32 mtu)
{
    // Values out of range skip the ioctl but still reach the notification below. The limit also
    // bounds the name: "lanmux255" takes 10 bytes with its terminator.
    if (ifNum < 256 && mtu < 65535) {
        char ifName[IFNAMSIZ];
        snprintf(ifName, sizeof ifName, "lanmux%u", ifNum);
        // The hold must be released on every path, so nothing may return between the two calls.
        SHoldTmrSig(1);
        int err = sigSetIfMtu(ifName, int(mtu));
        SHoldTmrSig(0);
        if (err) {
            char t[160];
            snprintf(t, sizeof t, "SYSTEM CMD: SIOCSIFMTU %s mtu %u, errno: %d, sysErr: 0x%x\n", ifName, mtu, err,
                     unsigned(err));
            SPrint(t);
        }
    }
    LnkSigSta(ifNum, EV_MTU_DONE, 0);
    return ROK;
}
