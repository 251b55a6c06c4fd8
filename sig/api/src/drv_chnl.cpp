/*
 * Driver channel: the module's stream (registration, driver-message writes,
 * the idle-task reader) and the dispatcher with its command table.
 * Scheduler thread only.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include "sigapi.h"
#include "../../../kernel/core/include/sigapi_msg.h"
#include "ustreams.h"

#ifndef ATMIOC_SIGREG
// Used only when the included headers do not define it. The cast is needed because the value has
// its top bit set and the command is passed as an int.
#define ATMIOC_SIGREG ((int)0xC0086981u)
#endif

// -1 means no stream. WrtMsg and SndFrmMsg then discard what they are given and return ROK, so the
// layers above run without a driver.
int AtmFd = -1;
// Selects how CfgIO registers: 2 wraps the command in an I_STR ioctl, 1 issues it directly. Other
// values make CfgIO fail before it opens anything.
int AtmChnlType = 2;
U16 PhysLnkCnt;
const char *DriverDev = "/dev/lanmux";
U16 debugMask;
// The last raw definition received for each link, indexed by link number and written by
// copyLinkDef.
U8 hwlnkdef[MAX_LINKS][HWLNKDEF_SIZE];
Region aalRegion;
Pool aalPool;
DrvHandlers drvHandlers;

// Stays in use across messages handled in place. A short frame takes it away, and the next RdChnl
// then allocates another.
static Buffer *rxBuf; /* held between reads */
static Data fallbackData[DBUF_DATA_SIZE];
// Lets RdChnl go on emptying the stream when the pool has no buffer. Control messages are
// processed from it as usual, but it is not a pool buffer and must not be handed to a frame
// handler.
static Buffer fallbackBuf = {nullptr, nullptr, 0, 0, {0, 0}, DBUF_INUSE, 0, 0, 0, 0, fallbackData};
// Indexed directly by command code, 16 entries for each registered block: code 35 is entry 3 of
// the third block, since 2 * 16 + 3 = 35.
static ApiCmdFn cmdTbl[API_CMD_ENTRIES];
static int cmdFill; /* blocks registered */

static void sysErr(const char *what) { SLog("%s: %s\n", what, strerror(errno)); }

// Opens the stream, registers with the driver and only then lets the idle task watch it. On
// failure AtmFd is -1, so a later CfgIO can start again.
S16 CfgIO(void)
{
    if (AtmChnlType < 1 || AtmChnlType > 2)
        return RFAILED;
    for (;;) {
        // Non-blocking, so that the idle-task reader returns when no message waits. writevAll
        // makes up for this on the write side.
        AtmFd = str_open(DriverDev, O_RDWR | O_NONBLOCK);
        if (AtmFd >= 0)
            break;
        if (errno == EINTR) {
            SPrint("open INTR\n");
            continue;
        }
        sysErr("ATM device open failed");
        return RFAILED;
    }
    char data[8] = {0, 0, 0, 0, 0, 0, 31, 0};
    int r;
    if (AtmChnlType == 2) {
        struct strioctl sio;
        for (;;) {
            // The fields are filled in again on each turn because I_STR writes the reply length
            // back into ic_len. data serves as both request and reply.
            sio.ic_cmd = ATMIOC_SIGREG;
            sio.ic_timout = 0;
            sio.ic_len = sizeof data;
            sio.ic_dp = data;
            r = str_ioctl(AtmFd, I_STR, &sio);
            if (r < 0 && errno == EINTR) {
                SPrint("ioctl INTR\n");
                continue;
            }
            break;
        }
    } else {
        r = str_ioctl(AtmFd, ATMIOC_SIGREG, data);
    }
    if (r < 0) {
        sysErr("ATM device cfg ioctl failed");
        // Resetting AtmFd after the close keeps CloseIO from closing the same descriptor again and
        // turns writes into no-ops.
        str_close(AtmFd);
        AtmFd = -1;
        return RFAILED;
    }
    // The reply carries the link count in its first two bytes, in host byte order. memcpy avoids a
    // misaligned read from the char array.
    memcpy(&PhysLnkCnt, data, sizeof PhysLnkCnt);
    SSetIdleFd(AtmFd);
    return ROK;
}

U16 GetLinkCnt(void) { return PhysLnkCnt; }

// May be called with no stream open, or twice. The idle task is told to stop watching even then.
void CloseIO(void)
{
    if (AtmFd >= 0)
        str_close(AtmFd);
    AtmFd = -1;
    SSetIdleFd(-1);
}

void MacIOReInit(void) { rxBuf = nullptr; }

// Clearing the fill count as well makes the next RegMsgFunc start at block 0. Users must register
// again in the same order, because a block's position fixes its command codes.
void MsgReInit(void)
{
    memset(cmdTbl, 0, sizeof cmdTbl);
    cmdFill = 0;
}

/* How long a write waits for the module to make room on the stream. */
#define DRV_WRITE_WAIT_MS 5000

// The monotonic clock does not follow changes to the system time, so such a change cannot stretch
// or cut short a write's wait.
static long long nowMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

/* The stream is non-blocking for the idle-task reader; a write that finds
 * it full waits for room (up to DRV_WRITE_WAIT_MS) rather than dropping. */
static ssize_t writevAll(const struct iovec *iov, int n)
{
    // -1 means no deadline yet. The time runs from the first full stream: if that is at 1000 ms,
    // end is 6000. A wake-up at 3000 with the stream still full waits at most 3000 more, and at
    // 6000 the write gives up with EAGAIN.
    long long end = -1;
    for (;;) {
        ssize_t r = str_writev(AtmFd, iov, n);
        if (r >= 0)
            return r;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return r;
        long long now = nowMs();
        if (end < 0)
            end = now + DRV_WRITE_WAIT_MS;
        if (now >= end) {
            errno = EAGAIN;
            return -1;
        }
        struct pollfd p = {AtmFd, POLLOUT, 0};
        // The result is not needed: after room, timeout or signal alike, the loop tries the write
        // again and judges by that.
        poll(&p, 1, int(end - now));
    }
}

// Sends one control message. len counts the body alone, without the header. Frames are not among
// the accepted types; they need a second header and go through SndFrmMsg.
S16 WrtMsg(U32 len, U32 type, const void *body)
{
    switch (type) {
    case DRV_LNKSTATUS:
    case DRV_APICMD:
    case DRV_NSAPREG:
    case DRV_DAI:
    case DRV_ILMI:
    case DRV_PORTSTATUS:
    case DRV_PVCMGMT:
        break;
    default: {
        char t[64];
        snprintf(t, sizeof t, "WrtMsg: Unkown msg type: 0x%x\n", type);
        SPrint(t);
        SError(31608, 0);
    }
    }
    if (AtmFd < 0)
        return ROK;
    DRVRMSG h = {len, type};
    // Header and body leave in one gathered write, so the driver sees one message and nothing is
    // copied first. The const_cast is only for iovec's type; a write does not modify the body.
    struct iovec iov[2] = {{&h, sizeof h}, {const_cast<void *>(body), len}};
    if (writevAll(iov, 2) < 0) {
        sysErr("WrtMsg: writev() failed");
        return RFAILED;
    }
    return ROK;
}

S16 SndFrmMsg(const U8 *frame, S32 len, U32 link, U16 vpi, U16 vci, U8 flag)
{
    if (len < 1) {
        char t[64];
        snprintf(t, sizeof t, "SndFrmMsg: len too short: %d, vci: %d\n", int(len), vci);
        SPrint(t);
        SError(31601, 0);
    }
    if (AtmFd < 0)
        return ROK;
    // The outer length includes the frame header, the inner one does not: a 40-byte frame gives 40
    // + sizeof(DrvFrameHdr) in h and 40 in f.
    DRVRMSG h = {U32(len + S32(sizeof(DrvFrameHdr))), DRV_FRAME};
    DrvFrameHdr f = {U32(len), link, vpi, vci, flag, {0, 0, 0}};
    struct iovec iov[3] = {{&h, sizeof h}, {&f, sizeof f}, {const_cast<U8 *>(frame), size_t(len)}};
    // A failed frame write is logged but still returns ROK, unlike in WrtMsg, so callers cannot
    // learn from the result that a frame was lost.
    if (writevAll(iov, 3) < 0)
        sysErr("SndFrmMsg: write() failed");
    return ROK;
}

/* One getmsg into buf; *more is set when the message goes on beyond max. */
static int readPart(int fd, U8 *buf, int max, bool *more)
{
    char ctlBuf[1024];
    struct strbuf ctl = {sizeof ctlBuf, 0, ctlBuf};
    struct strbuf data = {max, 0, reinterpret_cast<char *>(buf)};
    int flags = 0;
    int r = str_getmsg(fd, &ctl, &data, &flags);
    *more = false;
    // 0 means nothing could be read just now, -1 a failure the stream does not recover from.
    // Callers rely on this difference to tell an idle stream from a dead one.
    if (r < 0)
        return errno == EINTR || errno == EAGAIN ? 0 : -1;
    if (r & MORECTL)
        return -1;
    *more = (r & MOREDATA) != 0;
    /* A message always has its header; nothing at all is the stream's hang-up. */
    if (data.len <= 0)
        return -1;
    return data.len;
}

// For messages that must fit in one buffer: one longer than max gives -1 rather than a truncated
// length. 0 still means nothing was waiting.
int Read(int fd, U8 *buf, int max)
{
    bool more;
    int n = readPart(fd, buf, max, &more);
    return more ? -1 : n;
}

/* A frame on VCI 5 may carry an SSCOP PDU longer than a message buffer: its
 * first part is in head, the rest is read behind it here. */
static U8 longMsg[DRV_MAX_SIG_READ];
// Returns the full length with the message in longMsg, 0 when an oversized one was dropped, -1 on
// failure. longMsg is shared, so its contents last until the next long message.
static int readLong(int fd, const U8 *head, int n)
{
    memcpy(longMsg, head, size_t(n));
    bool more = true;
    while (more && n < int(sizeof longMsg)) {
        // Here even 0 is a failure: the message has begun, so its remainder should be there to
        // read.
        int r = readPart(fd, longMsg + n, int(sizeof longMsg) - n, &more);
        if (r <= 0)
            return -1;
        n += r;
    }
    // Checked apart from the fill level: a message that exactly fills longMsg ends with more false
    // and is still good.
    if (!more)
        return n;
    /* longer than any legal frame: read to its end and drop it */
    U8 sink[DBUF_DATA_SIZE];
    // Without reading to the end, the next getmsg would return the tail, and RdChnl would take its
    // first bytes for a message header. n goes on counting just for the log.
    while (more) {
        int r = readPart(fd, sink, sizeof sink, &more);
        if (r <= 0)
            return -1;
        n += r;
    }
    SLog("RdChnl: drop message of %d bytes: longer than any frame\n", n);
    return 0;
}

// On success the buffer's window covers len bytes from offset 0 and the caller owns it. If the
// pool is empty, both outputs are null and RFAILED is returned.
S16 GetFrameBuf(Region region, S32 len, Buffer **buf, U8 **data)
{
    if (len > DBUF_DATA_SIZE)
        SError(31073, 0);
    Buffer *b;
    if (SGetMsg(region, aalPool, &b) != ROK) {
        *buf = nullptr;
        *data = nullptr;
        return RFAILED;
    }
    b->start = 0;
    b->end = S16(len);
    b->len = S16(len);
    *buf = b;
    *data = b->data + b->start;
    return ROK;
}

/* A frame longer than a message buffer, handed on flat. */
static void longFrame(const DRVRMSG &h)
{
    DrvFrameHdr f;
    // The length test also protects the subtraction below, which would wrap around for a body
    // shorter than the frame header.
    if (h.type != DRV_FRAME || h.length < sizeof f) {
        SLog("RdChnl: drop msgtype 0x%x of %u bytes: longer than a message buffer\n", h.type, h.length);
        return;
    }
    memcpy(&f, longMsg + sizeof h, sizeof f);
    // Points into longMsg and is not a buffer the handler owns, so it is valid only during the
    // call.
    const U8 *frame = longMsg + sizeof h + sizeof f;
    S32 len = S32(h.length - sizeof f);
    if (f.adapter >= MAX_LINKS)
        SLog("RdChnl: drop frame for link %u\n", f.adapter);
    else if (drvHandlers.M6LiMacFrmInd)
        drvHandlers.M6LiMacFrmInd(f.adapter, f.vpi, f.vci, frame, len);
    else
        SLog("RdChnl: frame of %d bytes on link %u vci %u, no AAL service\n", int(len), f.adapter, f.vci);
}

// Takes at most one message. Returns 0 when one was consumed, even if dropped, 2 when none was
// waiting, and 1 when the stream failed or its framing no longer adds up.
S16 RdChnl(int fd)
{
    Buffer *b = rxBuf;
    bool fallback = false;
    if (!b) {
        U8 *d;
        if (GetFrameBuf(aalRegion, DBUF_DATA_SIZE, &rxBuf, &d) != ROK) {
            SPrint("RdChnl: could not alloc DBuf\n");
            fallback = true;
            b = &fallbackBuf;
        } else {
            b = rxBuf;
        }
    }
    // The previous message may have narrowed the window to its own body, so it is opened to the
    // full buffer before reading.
    b->start = 0;
    b->end = b->len = DBUF_DATA_SIZE;
    bool more;
    int n = readPart(fd, b->data, DBUF_DATA_SIZE, &more);
    if (n < 0)
        return 1;
    if (n == 0)
        return 2;
    SIdleBusy();
    if (more) {
        // Moves the message to longMsg and makes n its full length. more stays true and from here
        // on tells where the message lies; b remains in rxBuf for the next read.
        n = readLong(fd, b->data, n);
        if (n < 0)
            return 1;
        if (n == 0)
            return 0;
    }
    DRVRMSG h;
    if (n < int(sizeof h))
        return 1;
    memcpy(&h, more ? longMsg : b->data, sizeof h);
    // The header's length excludes the header itself and must match exactly: with an 8-byte
    // header, a 40-byte read must announce 32. Otherwise message boundaries can no longer be
    // relied on.
    if (h.length != U32(n) - sizeof h)
        return 1;
    if (more) {
        longFrame(h);
        return 0;
    }
    if (h.type == DRV_FRAME) {
        if (fallback) {
            SPrint("RdChnl: drop PDU because no DBuf\n");
            return 0;
        }
        DrvFrameHdr f;
        // Must precede the subtraction for b->len, which would wrap around on a shorter body.
        if (h.length < sizeof f) {
            SLog("RdChnl: drop frame: body %u bytes, shorter than its header\n", h.length);
            return 0;
        }
        memcpy(&f, b->data + sizeof h, sizeof f);
        if (f.adapter >= MAX_LINKS) {
            SLog("RdChnl: drop frame for link %u\n", f.adapter);
            return 0;
        }
        // Moves the window past both headers without copying the frame. With headers of 8 and 16
        // bytes and a 40-byte frame, h.length is 56, so start is 24, end 64 and len 40.
        b->start = sizeof h + sizeof f;
        b->end = S16(sizeof h + h.length);
        b->len = S16(h.length - sizeof f);
        // The buffer now belongs to the handler. Clearing rxBuf first keeps the next read from
        // overwriting it; with no handler it goes back to the pool below.
        rxBuf = nullptr;
        if (drvHandlers.M6LiMacDatInd) {
            drvHandlers.M6LiMacDatInd(f.adapter, f.vpi, f.vci, 0, b);
        } else {
            SLog("RdChnl: frame of %d bytes on link %u vci %u, no AAL service\n", b->len, f.adapter, f.vci);
            SPutMsg(b);
        }
        return 0;
    }
    b->start = sizeof h;
    b->end = S16(sizeof h + h.length);
    b->len = S16(h.length);
    // The body is handled in place and its buffer is reused by the next read, so a handler must
    // copy what it wants to keep.
    ProcessMsg(h.type, h.length, b->data + b->start);
    return 0;
}

// Idle-task entry; its arguments are unused. Only result 1 is fatal: an empty stream and a dropped
// message both count as ROK.
S16 CheckIO(Pst *, Buffer *, Ent, Inst, void *)
{
    if (RdChnl(AtmFd) == 1) {
        SPrint("RdChnl(AtmFd) system failure: ABORTING!!\n");
        SError(31609, 0);
    }
    return ROK;
}

/* ---- dispatch ---- */

static S16 callHook(DrvMsgFn fn, const char *name, U32 type, U32 len, U8 *body)
{
    // A service that has not set its hook costs the message, not the daemon: it is logged and ROK
    // returned.
    if (fn)
        return fn(len, body);
    SLog("ProcessMsg: msgtype 0x%x (%u bytes) for %s\n", type, len, name);
    return ROK;
}

// These adapters give each hook the table's signature. The hooks take only length and body; the
// type is passed along for the log.
static S16 doLink(U32 t, U32 l, U8 *b) { return callHook(drvHandlers.LinkMsg, "LinkMsg", t, l, b); }
static S16 doNsap(U32 t, U32 l, U8 *b) { return callHook(drvHandlers.LnkNsapReq, "LnkNsapReq", t, l, b); }
static S16 doDai(U32 t, U32 l, U8 *b) { return callHook(drvHandlers.ProcDaiMsg, "ProcDaiMsg", t, l, b); }
static S16 doIlmi(U32 t, U32 l, U8 *b) { return callHook(drvHandlers.ProcIlmiMsg, "ProcIlmiMsg", t, l, b); }
static S16 doAal(U32 t, U32 l, U8 *b) { return callHook(drvHandlers.ProcAalMsg, "ProcAalMsg", t, l, b); }
static S16 doRev(U32 t, U32 l, U8 *b) { return callHook(drvHandlers.UpdateGlblApiRev, "UpdateGlblApiRev", t, l, b); }

static S16 doApiCmd(U32 type, U32 len, U8 *body)
{
    U32 code;
    // The command code is the first word of the body. Codes 0 to 31 belong to the first two blocks
    // and skip the link check, so a command 35 for a link out of range is dropped while a command
    // 31 goes on to the table.
    memcpy(&code, body, sizeof code);
    /* the link byte is the generic block's; the LAN Emulation and Classical IP blocks keep other fields there */
    if (code >= 2 * 16 && body[API_CMD_LINK_OFF] >= MAX_LINKS) {
        SLog("ProcessMsg: drop API command %u for link %u\n", code, body[API_CMD_LINK_OFF]);
        return ROK;
    }
    if (code >= API_CMD_ENTRIES || !cmdTbl[code]) {
        SLog("ProcessMsg: drop API command %u: no handler\n", code);
        if (code == API_CONN_REQ && len >= API_HDR_SIZE) {
            /* not configured (yet, or again): the call is refused, never left unanswered */
            ApiMsg m = {};
            // Echoing the request's header lets the user match the refusal to its request. The
            // length test above ensures the whole header is there; the rest of the reply is zero.
            memcpy(&m, body, API_HDR_SIZE);
            m.cmd = API_REL_IND;
            m.spId = 0;
            m.u.rel.cause.flags = 5;
            m.u.rel.cause.value = 41;
            if (WrtMsg(sizeof m, DRV_APICMD, &m) != ROK)
                SPrint("APIConnReq: ATMCONRELIND WrtMsg failed\n");
        }
        return ROK;
    }
    return cmdTbl[code](body, len);
}

// Two message types with different layouts share this path, so the caller gives the link byte's
// offset and the size. size must fit in HWLNKDEF_SIZE, and kDrvMsgTbl's minimum length ensures the
// body holds that many bytes.
static S16 copyLinkDef(U32 type, U32 len, U8 *body, unsigned linkOff, unsigned size)
{
    U8 link = body[linkOff];
    if (link >= MAX_LINKS) {
        SLog("ProcessMsg: drop msgtype 0x%x for link %u\n", type, link);
        return ROK;
    }
    // Clearing the whole record first keeps a shorter port definition from leaving the tail of an
    // earlier link definition behind it.
    memset(hwlnkdef[link], 0, HWLNKDEF_SIZE);
    memcpy(hwlnkdef[link], body, size);
    if (drvHandlers.LnkPreCfg)
        return drvHandlers.LnkPreCfg(link);
    SLog("ProcessMsg: msgtype 0x%x link %u for LnkPreCfg\n", type, link);
    return ROK;
}
static S16 doHwLnk(U32 t, U32 l, U8 *b) { return copyLinkDef(t, l, b, HWLNKDEF_LINK_OFF, HWLNKDEF_SIZE); }
static S16 doPortDef(U32 t, U32 l, U8 *b)
{
    return copyLinkDef(t, l, b, offsetof(AtmPortDef, link), sizeof(AtmPortDef));
}

struct DrvMsgEnt {
    U32 minLen; /* shortest body the handler reads */
    S16 (*fn)(U32 type, U32 len, U8 *body);
};
// The index is the message type, so entries must keep their places, and an unused type needs its
// null entry. Frames do not get here from RdChnl, which deals with them itself.
static const DrvMsgEnt kDrvMsgTbl[] = {
    /* 0 */ {0, nullptr},
    /* 1 */ {sizeof(LNKSTATUS), doLink},
    /* 2 */ {API_CMD_MIN, doApiCmd},
    /* 3 */ {0, nullptr},
    /* 4 */ {sizeof(NSAPREG), doNsap},
    /* 5 */ {HWLNKDEF_SIZE, doHwLnk},
    /* 6 */ {24, doDai},
    /* 7 */ {sizeof(IlmiLecsReq), doIlmi},
    /* 8 */ {0, doAal},
    /* 9 */ {sizeof(AtmPortDef), doPortDef},
    /* 10 */ {0, nullptr},
    /* 11 */ {sizeof(SigApiDef), doRev},
};

S16 ProcessMsg(U32 type, U32 len, U8 *body)
{
    // The bound is tested before the entry is read. A type beyond the table and one with a null
    // handler are treated alike.
    if (type >= sizeof kDrvMsgTbl / sizeof kDrvMsgTbl[0] || !kDrvMsgTbl[type].fn) {
        char t[64];
        snprintf(t, sizeof t, "ProcessMsg: Unknown msgtype 0x%x \n", type);
        SPrint(t);
        SError(31063, 0);
    }
    const DrvMsgEnt &e = kDrvMsgTbl[type];
    // Handlers read fixed offsets without checking the length themselves, so this is where short
    // bodies must stop. Longer ones pass, with their true length.
    if (len < e.minLen) {
        SLog("ProcessMsg: drop msgtype 0x%x: body %u bytes, needs %u\n", type, len, e.minLen);
        return ROK;
    }
    return e.fn(type, len, body);
}

// Adds one user's 16 handlers behind those already registered: the third call fills entries 32 to
// 47. The block is copied, so the caller's array need not outlive the call, and null entries make
// doApiCmd log and drop those codes.
S16 RegMsgFunc(const ApiCmdFn *block16)
{
    if (cmdFill >= MaxApiUsers) {
        SLog("RegMsgFunc: command table full\n");
        return RFAILED;
    }
    memcpy(&cmdTbl[cmdFill * 16], block16, 16 * sizeof(ApiCmdFn));
    cmdFill++;
    return ROK;
}
