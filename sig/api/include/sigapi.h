/*
 * Driver channel of the signalling daemon (the module's stream, driver
 * messages, the command table) and the signalling text tables and address
 * printers. Scheduler thread only.
 */
#ifndef SIGAPI_H
#define SIGAPI_H

#include "../../../kernel/core/include/drvrmsg.h" /* the module's header: one declaration for both sides */

/* Daemon-side names of the message types the module header leaves generic. */
#define DRV_HWLNKDEF   5 /* hardware link definition (driver API revision 0) */
#define DRV_PORTSTATUS 8 /* port enable/disable from the driver; port status to it */
#define DRV_PVCMGMT    10
#define DRV_APIREV     DRV_APIDEF
/* Hardware link definition (type 5) and the daemon's per-link slot. */
#define HWLNKDEF_SIZE     144
#define HWLNKDEF_LINK_OFF 11
#define API_CMD_LINK_OFF  16
#define API_CMD_MIN       24
#include "sigrt.h"

#define MAX_LINKS       8
#define MaxApiUsers     3
#define API_CMD_ENTRIES (MaxApiUsers * 16)

/* Handlers the channel dispatches to. Each is a hook that the owning layer
 * sets; an unset hook logs the message. */
typedef S16 (*DrvMsgFn)(U32 len, U8 *body);
typedef S16 (*ApiCmdFn)(U8 *body, U32 len);
typedef S16 (*LnkPreCfgFn)(U8 link);
typedef S16 (*MacDatIndFn)(U32 link, U16 vpi, U16 vci, U8 flag, Buffer *buf);
typedef S16 (*MacFrmIndFn)(U32 link, U16 vpi, U16 vci, const U8 *frame, S32 len);

struct DrvHandlers {
    DrvMsgFn LinkMsg;          /* 1 */
    DrvMsgFn LnkNsapReq;       /* 4 */
    DrvMsgFn ProcDaiMsg;       /* 6 */
    DrvMsgFn ProcIlmiMsg;      /* 7 */
    DrvMsgFn ProcAalMsg;       /* 8 */
    DrvMsgFn UpdateGlblApiRev; /* 11 */
    LnkPreCfgFn LnkPreCfg;     /* 5, 9 after the copy into hwlnkdef */
    MacDatIndFn M6LiMacDatInd; /* frames */
    MacFrmIndFn M6LiMacFrmInd; /* frames longer than a message buffer (VCI 5 only) */
};
extern DrvHandlers drvHandlers;

extern int AtmFd;
extern int AtmChnlType;
extern U16 PhysLnkCnt;
extern const char *DriverDev;
extern U16 debugMask;
extern U8 hwlnkdef[MAX_LINKS][HWLNKDEF_SIZE];
/* Region and pool the frame buffers come from (the AAL frame service's). */
extern Region aalRegion;
extern Pool aalPool;

#ifdef __cplusplus
extern "C" {
#endif

S16 CfgIO(void);
U16 GetLinkCnt(void);
void CloseIO(void);
void MacIOReInit(void);
void MsgReInit(void);
S16 WrtMsg(U32 len, U32 type, const void *body);
S16 SndFrmMsg(const U8 *frame, S32 len, U32 link, U16 vpi, U16 vci, U8 flag);
S16 CheckIO(Pst *pst, Buffer *mBuf, Ent ent, Inst inst, void *arg);
S16 RdChnl(int fd);
int Read(int fd, U8 *buf, int max);
S16 ProcessMsg(U32 type, U32 len, U8 *body);
S16 GetFrameBuf(Region region, S32 len, Buffer **buf, U8 **data);
S16 RegMsgFunc(const ApiCmdFn *block16);

/* texts and printers */
const char *getReasonStr(int cause);
const char *getCallEvntStr(int kind);
const char *getApiUniStr(int rev);
S16 DisplayAtmAddress(const U8 *ptyAddr); /* a 25-byte ApiPtyAddr record */
char *nsapToAsc(const U8 *addr, int len, char *out);
S16 DisplayEsi(const U8 *esi);
S16 DisplayPrefix(const U8 *prefix);
S16 DisplayNsapAddr(const U8 *addr);
S16 DisplayPdu(const void *evnt);
/* Where the printers write: SPrint in the daemon, standard output in tools. */
void SetDisplayOut(void (*out)(const char *text));

#ifdef __cplusplus
}
#endif
#endif
