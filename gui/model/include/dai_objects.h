/*
 * DAI request objects of the console: a message buffer with the request
 * header, sent in place with dai_req and logged to vrlog; information
 * getters (InfoMsgHandler) and control requests (Enabler) per class.
 * One object serves one request at a time on the GUI thread.
 */
#ifndef DAI_OBJECTS_H
#define DAI_OBJECTS_H

#include <stdint.h>

#include <iosfwd>

#include "dai_api.h"
#include "clip_rec.h"
#include "dai_proto.h"
#include "lec_rec.h"
#include "les_rec.h"
#include "sigcfg.h"
#include "value_classes.h"

/* Builds driver requests in a buffer that each object owns, sends them in place and gives access
   to the answer. The base class reqParam looks after the buffer, its header and its growth;
   InfoMsgHandler adds reads of single records and of tables, and Enabler adds control requests,
   with one derived class per service choosing the request types and sizes. Link and unit live in
   the header and can be changed between requests. Since one buffer serves request and answer, use
   or copy an answer before the same object sends anything else. */
typedef lecs_req lecsReqStruct;
typedef brdg_pvc bdgPvcReqStruct;
typedef ip_pvc rtdPvcReqStruct;

/* A bridged PVC's request from its form and profile, where the MAC is canonical: a token-ring
 * LEC (ElanType non-zero) keys its PVCs in 802.5 bit order, so the MAC goes to it bit-reversed. */
bdgPvcReqStruct bridgedPvcRequest(const AtmBridgedPvc &p, unsigned elanType);

/* A view on bytes for the hexadecimal dump into the log. */
struct dataBuffer {
    /* Borrowed, not copied: the bytes must stay alive until the dump has been written. */
    const uint8_t *data;
    unsigned len;
    int indent;
};
std::ostream &operator<<(std::ostream &os, const dataBuffer &d);
/* A record as hexadecimal bytes, each in a 3-wide field, ten to a line. */
void dumpRecord(std::ostream &os, const void *rec, unsigned len);
void dumpSigPortCfg(std::ostream &os, const sigPortCfg_s &c);
std::ostream &operator<<(std::ostream &os, const req_param_t &h);

class reqParam
{
public:
    reqParam(void *handle, unsigned short prim, unsigned short type, unsigned short link, unsigned short unit,
             unsigned short size, unsigned short SzIO, unsigned short RowM, unsigned short NRow,
             unsigned short resp_status);
    /* Not virtual, so an object created with new must be deleted through a pointer to its own
       class, to InfoMsgHandler or to Enabler, whose destructors are virtual, and not through a
       reqParam pointer. */
    ~reqParam();
    /* Copying is barred because the object holds raw pointers to its message; a member-wise copy
       would leave two objects working on one buffer. */
    reqParam(const reqParam &) = delete;
    reqParam &operator=(const reqParam &) = delete;

    void SetupMsg(unsigned short n);
    int daiRequest();

    req_param_t *hdr() const { return header; }
    uint8_t *dataPtr() const { return data; }
    /* Sizes are 16 bits throughout, so a message, header included, cannot pass 65535 bytes;
       maxRows keeps table reads within that. */
    unsigned short bufSize() const { return msgSize; }
    unsigned short hdrSize() const { return headerSize; }
    int lastResult() const { return result; }
    /* Read from the header in the message, so it needs a message set up and it changes with the
       next request. It is separate from lastResult(), which is held in the object and not in the
       message. */
    unsigned short status() const { return header->resp_status; }

protected:
    /* size = SzIO = len, growing the buffer with the header kept. */
    void growBeforeSend(unsigned short len);
    /* Grow-before-send, type, data, request. */
    int sendFixed(unsigned short type, unsigned short len, const void *d = nullptr, unsigned dlen = 0);
    /* The buffer at least n bytes, the header (headerSize bytes) kept. */
    void growKeepingHeader(unsigned short n);

    /* The message itself; data and header are pointers to be kept in step with it. Whatever
       replaces this buffer must set them again, and pointers handed out earlier by hdr() or
       dataPtr() must then be fetched anew. */
    uint8_t *msg = nullptr;
    unsigned short msgSize = 0;
    void *handle;
    int result = 0;
    uint8_t *data = nullptr;
    /* Kept per object rather than taken from DAI_HDR_SIZE at each use, so that growth preserves
       the right number of bytes if a derived class has a header of another length. */
    unsigned short headerSize = DAI_HDR_SIZE;
    req_param_t *header = nullptr;
};

/* ---- information requests ---- */

class InfoMsgHandler : public reqParam
{
public:
    /* The status starts as REQ_NOT_SERVICED, so a header that no one has answered does not read as
       a success. */
    InfoMsgHandler(void *handle, unsigned short prim, unsigned short type, unsigned short link, unsigned short unit,
                   unsigned short size = 16, unsigned short SzIO = 16, unsigned short RowM = 1, unsigned short NRow = 0,
                   unsigned short resp_status = REQ_NOT_SERVICED);
    virtual ~InfoMsgHandler() = default;
    /* Virtual because sigInfo prepares its message in its own way. During this class's constructor
       a call would still reach this version, so a derived class has to arrange its own layout from
       its own constructor. */
    virtual void prepareMsg(unsigned short n);
    virtual unsigned short GetNumRows(int type);

protected:
    /* The choice stays in the header: after GetState(1, 0), a plain GetStats() on the same object
       also goes to link 1, unit 0. It writes through header, so a message must already be set up. */
    void setLU(unsigned char link, unsigned char unit)
    {
        header->link = link;
        header->unit = unit;
    }
    uint8_t *simpleGet(unsigned short type, unsigned short len, const char *name);
    /* A table read: in chunks of `chunk` rows when it would reach 1008 bytes, else one request. */
    uint8_t *tableGet(unsigned short type, unsigned short rowSize, unsigned short chunk, const char *name,
                      const char *incrName);
    /* Takes two request types because the size of the table must be known first: countType asks
       for the number of rows, and type then reads them under the same chunk rule as tableGet. */
    uint8_t *entireGet(unsigned short countType, unsigned short type, unsigned short rowSize, unsigned short chunk,
                       const char *name, const char *incrName);
};

/* The most rows of size r one answer can hold after a header of h bytes. */
inline unsigned short maxRows(unsigned short r, unsigned short h) { return (unsigned short)((65535u - h) / r); }

class lecInfo : public InfoMsgHandler
{
public:
    lecInfo(void *h, unsigned char link, unsigned char unit) : InfoMsgHandler(h, DAI_LEC_INFO, 1, link, unit) {}
    uint8_t *GetState() { return simpleGet(GET_LEC_STATE, sizeof(lec_state_t), "GET_LEC_STATE"); }
    /* The comma operator finishes setLU before GetState starts, so the request goes out with the
       new link and unit; the other overloads of this form rely on the same order. */
    uint8_t *GetState(unsigned char l, unsigned char u) { return setLU(l, u), GetState(); }
    uint8_t *GetStats() { return simpleGet(GET_LEC_STATS, sizeof(lec_stats_t), "GET_LEC_STATS"); }
    uint8_t *GetStats(unsigned char l, unsigned char u) { return setLU(l, u), GetStats(); }
    unsigned short GetNRows() { return GetNumRows(GET_LEC_TBL_NROWS); }
    unsigned short GetNRows(unsigned char l, unsigned char u) { return setLU(l, u), GetNRows(); }
    /* The chunk of 13 belongs to the row size: 13 rows of up to 77 bytes make at most 1001 and
       stay below the 1008-byte limit. If lec_tbl_t grows beyond that, the chunk must shrink. */
    uint8_t *GetTable() { return tableGet(GET_LEC_TBL, sizeof(lec_tbl_t), 13, "GET_LEC_TBL", "Incr GET_LEC_TBL"); }
    uint8_t *GetTable(unsigned short RowM, unsigned short NRow);
    uint8_t *GetTable(unsigned char l, unsigned char u, unsigned short RowM, unsigned short NRow);
    uint8_t *GetEntireTable()
    {
        /* Must use the same row size and chunk as GetTable above; change them together. */
        return entireGet(GET_LEC_TBL_NROWS, GET_LEC_TBL, sizeof(lec_tbl_t), 13, "GET_LEC_TBL", "Incr GET_LEC_TBL");
    }
    uint8_t *GetEntireTable(unsigned char l, unsigned char u) { return setLU(l, u), GetEntireTable(); }
};

class lesInfo : public InfoMsgHandler
{
public:
    lesInfo(void *h, unsigned char link, unsigned char unit) : InfoMsgHandler(h, DAI_LES_INFO, 1, link, unit) {}
    uint8_t *GetState() { return simpleGet(GET_LES_STATE, sizeof(les_state_t), "GET_LES_STATE"); }
    uint8_t *GetState(unsigned char l, unsigned char u) { return setLU(l, u), GetState(); }
    uint8_t *GetStats() { return simpleGet(GET_LES_STATS, sizeof(les_stats_t), "GET_LES_STATS"); }
    uint8_t *GetStats(unsigned char l, unsigned char u) { return setLU(l, u), GetStats(); }
    unsigned short GetNRows() { return GetNumRows(GET_LES_TBL_NROWS); }
    unsigned short GetNRows(unsigned char l, unsigned char u) { return setLU(l, u), GetNRows(); }
    /* With 15 rows to a chunk, a row may have up to 67 bytes (15 x 67 = 1005) before a chunk
       reaches 1008. GetEntireTable repeats the number. */
    uint8_t *GetTable() { return tableGet(GET_LES_TBL, sizeof(les_tbl_t), 15, "GET_LES_TBL", "Incr GET_LES_TBL"); }
    uint8_t *GetTable(unsigned short RowM, unsigned short NRow);
    uint8_t *GetEntireTable()
    {
        return entireGet(GET_LES_TBL_NROWS, GET_LES_TBL, sizeof(les_tbl_t), 15, "GET_LES_TBL", "Incr GET_LES_TBL");
    }
    uint8_t *GetEntireTable(unsigned char l, unsigned char u) { return setLU(l, u), GetEntireTable(); }
};

class lecsInfo : public InfoMsgHandler
{
public:
    lecsInfo(void *h, unsigned char link, unsigned char unit) : InfoMsgHandler(h, DAI_LECS_INFO, 1, link, unit) {}
    /* The answer lengths of this class are plain numbers, not the sizeof of a record as for the
       LEC and LES, so the compiler will not adjust them if the answer's layout changes. */
    uint8_t *GetState() { return simpleGet(GET_LECS_STATE, 8, "GET_LECS_STATE"); }
    uint8_t *GetState(unsigned char l, unsigned char u) { return setLU(l, u), GetState(); }
    uint8_t *GetStats() { return simpleGet(GET_LECS_STATS, 48, "GET_LECS_STATS"); }
    uint8_t *GetStats(unsigned char l, unsigned char u) { return setLU(l, u), GetStats(); }
    unsigned short GetNRows() { return GetNumRows(GET_LECS_TBL_NROWS); }
    /* A chunk of 0 and no name for partial reads: this table is not set up for reading in pieces.
       The 16-bit message size then sets the limit: after a 16-byte header, for instance, maxRows
       gives (65535 - 16) / 9 = 7279 rows. */
    uint8_t *GetTable() { return tableGet(GET_LECS_TBL, 9, 0, "GET_LECS_TBL", nullptr); }
    uint8_t *GetEntireTable() { return entireGet(GET_LECS_TBL_NROWS, GET_LECS_TBL, 9, 0, "GET_LECS_TBL", nullptr); }
    uint8_t *GetEntireTable(unsigned char l, unsigned char u) { return setLU(l, u), GetEntireTable(); }
};

class aalInfo : public InfoMsgHandler
{
public:
    aalInfo(void *h, unsigned char link, unsigned char unit) : InfoMsgHandler(h, DAI_BRD_INFO, 1, link, unit) {}
    uint8_t *GetBoardState() { return simpleGet(GET_BRDS_STATE, 16, "GET_BRDS_STATE"); }
    uint8_t *GetBoardMacAddress(unsigned short board);
    uint8_t *GetAalStats() { return simpleGet(GET_AAL_DRV_STATS, 100, "GET_AAL_DRV_STATS"); }
    uint8_t *GetAalStats(unsigned char l, unsigned char u) { return setLU(l, u), GetAalStats(); }
    uint8_t *GetSuniStats() { return simpleGet(GET_SUNI_STATS, 236, "GET_SUNI_STATS"); }
    uint8_t *GetSuniStats(unsigned char l, unsigned char u) { return setLU(l, u), GetSuniStats(); }
    uint8_t *GetPackageRev() { return simpleGet(GET_PACKAGE_REV, 40, "GET_PACKAGE_REV"); }
    uint8_t *GetRDLINKStatus(unsigned char board)
    {
        /* The board number travels in the link field and the unit is cleared. Both stay so
           afterwards, so a later GetAalStats() without arguments asks about this board, unit 0. */
        setLU(board, 0);
        return simpleGet(GET_RDLINK_STATUS, 4, "GET_RDLINK_STATUS");
    }
};

class vccInfo : public InfoMsgHandler
{
public:
    vccInfo(void *h, unsigned char link, unsigned char unit) : InfoMsgHandler(h, DAI_VC_INFO, 1, link, unit) {}
    uint8_t *GetBoardInfo(unsigned char board)
    {
        /* Sets the link only; the unit remains what the constructor or the last setLU left, unlike
           in aalInfo::GetRDLINKStatus, which clears it. */
        header->link = board;
        return simpleGet(GET_BRD_INFO, 12, "GET_BRD_INFO");
    }
    unsigned short GetNRows() { return GetNumRows(GET_VC_TBL_NROWS); }
    unsigned short GetNRows(unsigned char l, unsigned char u) { return setLU(l, u), GetNRows(); }
    /* At 41 rows to a chunk, a row may have up to 24 bytes (41 x 24 = 984); 25 bytes would give
       1025 and pass the 1008-byte limit. */
    uint8_t *GetTable() { return tableGet(GET_VC_TBL, sizeof(vc_tbl_t), 41, "GET_VC_TBL", "Incr GET_VC_TBL"); }
    uint8_t *GetTable(unsigned short RowM, unsigned short NRow);
    /* Run this or GetTable before GetVciEntry, which searches the rows of the last table answer;
       any other request on the object in between replaces them. */
    uint8_t *GetEntireTable()
    {
        return entireGet(GET_VC_TBL_NROWS, GET_VC_TBL, sizeof(vc_tbl_t), 41, "GET_VC_TBL", "Incr GET_VC_TBL");
    }
    uint8_t *GetEntireTable(unsigned char l, unsigned char u) { return setLU(l, u), GetEntireTable(); }
    /* The row of the last table answer with that VCI, or null. */
    uint8_t *GetVciEntry(unsigned short vci);
};

class ip1577Info : public InfoMsgHandler
{
public:
    ip1577Info(void *h, unsigned char link, unsigned char unit) : InfoMsgHandler(h, DAI_CLIP_INFO, 1, link, unit) {}
    uint8_t *GetState() { return simpleGet(GET_IP_STATE, sizeof(ip_state_t), "GET_IP_STATE"); }
    uint8_t *GetState(unsigned char l, unsigned char u) { return setLU(l, u), GetState(); }
    /* The length follows from the number of counters, 4 bytes each, so a new counter is covered
       once CLIP_NSTATS is raised. */
    uint8_t *GetStats() { return simpleGet(GET_IP_STATS, CLIP_NSTATS * sizeof(uint32_t), "GET_IP_STATS"); }
    uint8_t *GetStats(unsigned char l, unsigned char u) { return setLU(l, u), GetStats(); }
    unsigned short GetNRows() { return GetNumRows(GET_IP_TBL_NROWS); }
    uint8_t *GetTable() { return tableGet(GET_IP_TBL, sizeof(ip_tbl_t), 0, "GET_IP_TBL", nullptr); }
    uint8_t *GetEntireTable()
    {
        return entireGet(GET_IP_TBL_NROWS, GET_IP_TBL, sizeof(ip_tbl_t), 0, "GET_IP_TBL", nullptr);
    }
    unsigned short GetPvcNRows() { return GetNumRows(GET_IP_PVC_TBL_NROWS); }
    /* Uses the same buffer as GetTable, so finish with the rows of one table before reading the
       other. */
    uint8_t *GetPvcTable() { return tableGet(GET_IP_PVC_TBL, sizeof(ip_pvc_tbl_t), 0, "GET_IP_PVC_TBL", nullptr); }
    uint8_t *GetEntirePvcTable()
    {
        return entireGet(GET_IP_PVC_TBL_NROWS, GET_IP_PVC_TBL, sizeof(ip_pvc_tbl_t), 0, "GET_IP_PVC_TBL", nullptr);
    }
    uint8_t *GetEntirePvcTable(unsigned char l, unsigned char u) { return setLU(l, u), GetEntirePvcTable(); }
};

class sigInfo : public InfoMsgHandler
{
public:
    sigInfo(void *h, unsigned char link, unsigned char unit);
    void prepareMsg(unsigned short n) override;
    uint8_t *GetLinkState() { return simpleGet(1, 296, "DaiSigLnkStatus"); }
    uint8_t *GetLinkState(unsigned char l, unsigned char u) { return setLU(l, u), GetLinkState(); }
};

/* ---- control requests ---- */

class Enabler : public reqParam
{
public:
    /* The derived classes hand over their two request types and the enable message's size here,
       which lets the shared Enable and Disable serve them without knowing the service. */
    Enabler(void *handle, unsigned short prim, unsigned short link, unsigned short unit, unsigned short enableType,
            unsigned short disableType, unsigned short enableSize);
    virtual ~Enabler() = default;
    virtual int Enable();
    virtual int Disable();

protected:
    /* Repeats the InfoMsgHandler helper because the two classes share only reqParam. The setting
       lasts here too: a later call without link and unit goes to the same place. */
    void setLU(unsigned char link, unsigned char unit)
    {
        header->link = link;
        header->unit = unit;
    }
    unsigned short enableType, disableType, enableSize;
};

class lecRequest : public Enabler
{
public:
    lecRequest(void *h, unsigned char link, unsigned char unit)
        : Enabler(h, DAI_LEC_CFG, link, unit, LEC_INIT, LEC_DISABLE, LEC_INIT_SIZE + 0)
    {
    }
    /* LEC_INIT with the request data built from the model. */
    int init(const lecReqStruct &r);
    /* The MAC in p must already be in the LEC's own bit order, as bridgedPvcRequest produces it:
       for a token-ring LEC the canonical byte 0x12 is passed as 0x48. The same form is needed for
       delPvc, since the LEC finds its PVCs by that key. */
    int addPvc(const bdgPvcReqStruct &p, bool dflt);
    /* 0 success, else the module's status. */
    int delPvc(const brdg_pvc &p);
    int setEnhanced(uint32_t flag);
    /* Initialised in the class but not defined by that, so use it as a value; binding it to a
       reference, as std::min does, would need a definition outside the class. */
    static const unsigned short pvcMsgSize = BRDG_PVC_SIZE;
};

class lesRequest : public Enabler
{
public:
    lesRequest(void *h, unsigned char link, unsigned char unit)
        : Enabler(h, DAI_LES_CFG, link, unit, LES_ENABLE, LES_DISABLE, LES_ENABLE_SIZE + 0)
    {
    }
    int enable(const lesReqStruct &r);
    /* Differs from the inherited Disable() in case alone and does not override it; a call through
       an Enabler pointer reaches Disable(), not this method. */
    int disable();
};

class lecsRequest : public Enabler
{
public:
    lecsRequest(void *h, unsigned char link, unsigned char unit)
        : Enabler(h, DAI_LECS_CFG, link, unit, LECS_ENABLE, LECS_DISABLE, LECS_REQ_SIZE + 0)
    {
    }
    int disable();
    int disable(unsigned char l, unsigned char u) { return setLU(l, u), disable(); }
    /* Disable (its failure ignored), enable, go. */
    int enable(const lecs_req &r);
    int enable(unsigned char l, unsigned char u, const lecs_req &r) { return setLU(l, u), enable(r); }
    int go();
    int go(unsigned char l, unsigned char u) { return setLU(l, u), go(); }
    /* The same request as go(), without the disable and enable that enable() sends before it. It
       takes no settings, so changed ones have to go through enable(). */
    int restart() { return go(); }
    int restart(unsigned char l, unsigned char u) { return setLU(l, u), go(); }
    /* Takes the same lecs_req record as enable(), although it concerns one client and not the
       whole server. */
    int addClient(const lecs_req &r);
    int addClient(unsigned char l, unsigned char u, const lecs_req &r) { return setLU(l, u), addClient(r); }
    int delClient(const lecs_req &r);
    int delClient(unsigned char l, unsigned char u, const lecs_req &r) { return setLU(l, u), delClient(r); }
};

class ip1577Request : public Enabler
{
public:
    ip1577Request(void *h, unsigned char link, unsigned char unit)
        : Enabler(h, DAI_CLIP_CFG, link, unit, CLIP_INIT, CLIP_DISABLE, 72)
    {
    }
    int init(const ip1577ReqStruct &r);
    int addPvc(const rtdPvcReqStruct &p);
    int delPvc(const rtdPvcReqStruct &p);
    /* The two sizes belong together: 72 - 56 leaves 16 bytes of the message for what precedes the
       data. Change one and the other must follow. */
    static const unsigned short pvcMsgSize = 72, pvcDataSize = 56;
};

class phyRequest : public Enabler
{
public:
    /* The enable and disable types are the bare numbers 1 and 0, and the enable message has 32
       bytes; the other settings of the adapter have methods of their own below. */
    phyRequest(void *h, unsigned char link, unsigned char unit) : Enabler(h, DAI_BRD_CFG, link, unit, 1, 0, 32) {}
    int set_Framing(long framing);
    int setVpi(unsigned int vpi);
    int setRDLINK(const rdlink_req_t *r);
    int do_RDLINK_Switch(unsigned short board);
    int setMacAddr(const macAddress &m, unsigned int factory);
};

class sigRequest : public Enabler
{
public:
    sigRequest(void *h, unsigned char link, unsigned char unit);
    /* Takes the complete port record, not a single setting, so start from the adapter's current
       AtmSig::port and change what is needed; a blank record would carry its blanks along. */
    int UpdateCfg(const sigPortCfg_s &cfg);
    int PortEnableDisable(unsigned char op);
    /* DaiSigmonitorTrace: layer mask (0 all), 1 on / 0 off. */
    int Trace(unsigned char mask, unsigned char on);
};

#endif
