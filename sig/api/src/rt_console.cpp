/*
 * Console output, the numbered fatal exits and the 32-bit object handles.
 * Scheduler thread only.
 */
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

#include "log_limit.h"
#include "rt_int.h"

// Writes console text straight to descriptors 1 and 2, ends the process with numbered statuses,
// and maps 32-bit handles to object pointers. Standard output passes peerLimit first, so summaries
// that are due go out before the next line; SError and SLogError print by the same path and then
// exit. Handles index a slot table with a free list, where a generation number tells a current
// handle from one whose slot was freed since.
static void writeAll(int fd, const char *text, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, text, n);
        if (w < 0) {
            // The tick signal's handler is installed without a restart flag, so a blocked write
            // can return early; the same bytes are tried again.
            if (errno == EINTR)
                continue;
            return;
        }
        text += w;
        n -= size_t(w);
    }
}

static log_limit peerLimit;

static long long monoMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static void writeDue(const std::vector<std::string> &due)
{
    for (const std::string &d : due)
        writeAll(1, d.data(), d.size());
}

/* The summaries of counted lines whose second is over, before the next line
   (no clock read while nothing is counted). */
static void peerSummaries()
{
    if (peerLimit.kinds.empty())
        return;
    std::vector<std::string> due;
    peerLimit.expire(monoMs(), &due);
    writeDue(due);
}

void SPrint(const char *text)
{
    peerSummaries();
    writeAll(1, text, strlen(text));
}

void SPrintFrom(const void *source, const char *text, unsigned burst)
{
    std::string line(text);
    std::vector<std::string> due;
    int now = peerLimit.admit(source, log_shape(line).c_str(), line, monoMs(), &due, burst);
    // The summaries go out first, so counts of earlier lines come before this one.
    writeDue(due);
    if (now)
        writeAll(1, line.data(), line.size());
}

void SDisplay(S16 chan, const char *text)
{
    if (chan == 0)
        peerSummaries();
    writeAll(chan == 0 ? 1 : 2, text, strlen(text));
}

/* One formatted line to a console channel (0 standard output, 1 standard error). */
static void vDisplay(S16 chan, const char *fmt, va_list ap)
{
    // Text beyond 511 characters is cut, its closing newline included.
    char t[512];
    vsnprintf(t, sizeof t, fmt, ap);
    SDisplay(chan, t);
}

void SPrintf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vDisplay(0, fmt, ap);
    va_end(ap);
}

void SLog(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vDisplay(1, fmt, ap);
    va_end(ap);
}

void SysExit(int status)
{
    SPrint("SysExit(): Signalling Exiting\n");
    exit(status);
}

// Does not return: seq becomes the exit status. Callers such as SPutDBuf rely on this and have no
// error path after the call.
void SError(Seq seq, Reason reason)
{
    char t[80];
    snprintf(t, sizeof t, "SError: called Seq %d, Reason %d\n", int(seq), int(reason));
    SPrint(t);
    SysExit(seq);
}

void SLogError(Ent ent, Inst inst, ProcId procId, const char *file, S32 line, S32 errCls, S32 errCode, S32 errVal,
               const char *errDesc)
{
    char t[512];
    snprintf(t, sizeof t, "SlogError: File: %s  Line: %d  ErrDesc: %s\n", file ? file : "", int(line),
             errDesc ? errDesc : "");
    SPrint(t);
    SError(9, 0);
}

/* ---- handles: index in the low 20 bits, a non-zero generation above ---- */
struct HdlSlot {
    void *obj;
    // Kept while the slot is free, so the next allocation can move it on.
    U16 gen;
    U8 kind;
    bool used;
};
static std::vector<HdlSlot> gHdls;
static std::vector<U32> gHdlFree;

#define HDL_IDX_BITS 20
#define HDL_IDX_MASK ((1u << HDL_IDX_BITS) - 1)
#define HDL_GEN_MASK 0xfffu

U32 SHdlAlloc(void *obj, U8 kind)
{
    U32 idx;
    if (!gHdlFree.empty()) {
        idx = gHdlFree.back();
        gHdlFree.pop_back();
    } else {
        if (gHdls.size() > HDL_IDX_MASK)
            return 0;
        idx = U32(gHdls.size());
        gHdls.push_back(HdlSlot{nullptr, 0, 0, false});
    }
    HdlSlot &s = gHdls[idx];
    // Runs from 1 to 4095, then back to 1, since 4096 masked is 0. Skipping 0 keeps a valid handle
    // from being 0, the failure value.
    s.gen = U16(((s.gen + 1) & HDL_GEN_MASK) ? (s.gen + 1) & HDL_GEN_MASK : 1);
    s.obj = obj;
    s.kind = kind;
    s.used = true;
    // Slot 5 in generation 2 gives 0x00200005.
    return (U32(s.gen) << HDL_IDX_BITS) | idx;
}

static HdlSlot *hdlSlot(U32 hdl)
{
    U32 idx = hdl & HDL_IDX_MASK, gen = hdl >> HDL_IDX_BITS;
    if (gen == 0 || idx >= gHdls.size())
        return nullptr;
    HdlSlot *s = &gHdls[idx];
    return s->used && s->gen == gen ? s : nullptr;
}

void *SHdlGet(U32 hdl, U8 kind)
{
    HdlSlot *s = hdlSlot(hdl);
    return s && s->kind == kind ? s->obj : nullptr;
}

void SHdlFree(U32 hdl)
{
    // A stale handle finds no slot, so a second free cannot put the index on the free list twice.
    HdlSlot *s = hdlSlot(hdl);
    if (!s)
        return;
    s->used = false;
    s->obj = nullptr;
    gHdlFree.push_back(hdl & HDL_IDX_MASK);
}
