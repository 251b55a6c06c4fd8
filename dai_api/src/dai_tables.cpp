/*
 * The request-name table, the response-text table and the errno map shared by
 * every client, and the failure line built from them. Constant data, no lock.
 */
#include <errno.h>
#include <stdio.h>

#include "dai_api.h"

// Turns the numbers of a request header into words and maps errno values to response codes.
// dai_req stores what dai_syserr finds in s2dt in resp_status, so a failed ioctl and a refusal by
// the module reach dai_reqerr through the same field. dai_reqerr looks up prim and type here, then
// resp_status in dai_reqerrs, and joins both texts into the line app_err prints. Each lookup is a
// linear scan ending at the first match or the closing row, so rows may stand in any order, but
// the closing row must stay last.
const dai_reqprim_t dai_reqprims[] = {
    {0x01, 3, "GET_VC_TBL_NROWS"}, {0x01, 4, "GET_VC_TBL"},
    {0x11, 1, "LEC_INIT"}, {0x11, 2, "LEC_DISABLE"}, {0x11, 3, "BRDG_PVCADD"}, {0x11, 5, "BRDG_PVCDEL"},
    {0x12, 1, "LES_ENABLE"}, {0x12, 2, "LES_DISABLE"}, {0x12, 3, "LES_TOPOLOGY"}, {0x12, 4, "LES_RESTART"},
    {0x13, 1, "LECS_ENABLE"}, {0x13, 2, "LECS_DISABLE"}, {0x13, 3, "LECS_SET_ADDR"},
    {0x13, 4, "LECS_DEL_ADDR"}, {0x13, 5, "LECS_GO"},
    {0x14, 1, "GET_LEC_STATE"}, {0x14, 2, "GET_LEC_STATS"}, {0x14, 3, "GET_LEC_TBL_NROWS"},
    {0x14, 4, "GET_LEC_TBL"}, {0x14, 5, "GET_BRDG_PVC_TBL_NROWS"}, {0x14, 6, "GET_BRDG_PVC_TBL"},
    {0x15, 1, "GET_LES_STATE"}, {0x15, 2, "GET_LES_STATS"}, {0x15, 3, "GET_LES_TBL_NROWS"},
    {0x15, 4, "GET_LES_TBL"},
    {0x16, 1, "GET_LECS_STATE"}, {0x16, 2, "GET_LECS_STATS"}, {0x16, 3, "GET_LECS_TBL_NROWS"},
    {0x16, 4, "GET_LECS_TBL"},
    {0x17, 1, "lecConfigMode"}, {0x17, 2, "lecActualLanType"}, {0x17, 3, "lecConfigLanType"},
    {0x17, 4, "lecConfigMaxDataFrameSize"}, {0x17, 5, "lecConfigLanName"},
    {0x17, 6, "lecConfigLesAtmAddress"}, {0x17, 7, "lecActualMaxDataFrameSize"},
    {0x17, 8, "lecActualLanName"}, {0x17, 9, "lecActualLesAtmAddress"},
    {0x17, 10, "lecControlTimeout"}, {0x17, 11, "lecMaxUnknownFrameCount"},
    {0x17, 12, "lecMaxUnknownFrameTime"}, {0x17, 13, "lecVccTimeoutPeriod"},
    {0x17, 14, "lecMaxRetryCount"}, {0x17, 15, "lecAgingTime"}, {0x17, 16, "lecForwardDelayTime"},
    {0x17, 17, "lecExpectedArpResponseTime"}, {0x17, 18, "lecFlushTimeOut"},
    {0x17, 19, "lecPathSwitchingDelay"}, {0x17, 20, "lecLocalSegmentID"},
    {0x17, 21, "lecMulticastSendType"}, {0x17, 22, "lecMulticastSendAvgRate"},
    {0x17, 23, "lecMulticastSendPeakRate"}, {0x17, 24, "lecConnectionCompleteTimer"},
    {0x17, 25, "lecPrimaryAtmAddress"}, {0x17, 26, "lecID"}, {0x17, 27, "lecLastFailureRespCode"},
    {0x17, 28, "lecLastFailureState"}, {0x17, 29, "lecTopologyChange"}, {0x17, 30, "lecConfigSource"},
    {0x17, 31, "lecProxyClient"}, {0x17, 32, "lecArpRequestsOut"}, {0x17, 33, "lecArpRequestsIn"},
    {0x17, 34, "lecArpRepliesOut"}, {0x17, 35, "lecArpRepliesIn"}, {0x17, 36, "lecControlFramesOut"},
    {0x17, 37, "lecControlFramesIn"}, {0x17, 38, "lecSvcFailures"}, {0x17, 39, "lecState"},
    {0x17, 40, "lecConfigDirectVci"}, {0x17, 41, "lecControlDirectVci"},
    {0x17, 42, "lecControlDistributeVci"}, {0x17, 43, "lecMulticastSendVci"},
    {0x17, 44, "lecMulticastForwardVci"}, {0x17, 45, "lecMACAddress"}, {0x17, 46, "lecATMAddress"},
    {0x17, 47, "leArpAtmAddress"}, {0x17, 48, "leRifTableEntry"},
    {0x17, 49, "lecConfigServerAtmAddress"},
    {0x18, 1, "leArpAtmAddress"}, {0x18, 2, "leRifTableEntry"},
    {0x19, 1, "leTrapEnable"}, {0x19, 2, "leTrapDisable"}, {0x19, 3, "leTrapInfo"},
    {0x22, 1, "DaiSigGlblCfg"}, {0x22, 2, "DaiSigPortCfg"}, {0x22, 3, "DaiSigmonitorTrace"},
    {0x21, 1, "DaiSigLnkStatus"}, {0x21, 2, "DaiSigCallStats"}, {0x21, 3, "DaiSigMemStatus"},
    {0x21, 4, "DaiSigPoolStatus"}, {0x21, 5, "DaiSigHeapStatus"}, {0x21, 6, "DaiSigGlblCfgInfo"},
    {0x21, 7, "DaiSigPortCfgInfo"}, {0x21, 8, "DaiSigmonitorTraceInfo"}, {0x21, 9, "DaiSigLnkStats"},
    {0x21, 10, "DaiSigRegDifPrefxInfo"}, {0x21, 12, "DaiSigPhysGrpInfo"},
    {0x41, 1, "CLIP_INIT"}, {0x41, 2, "CLIP_DISABLE"}, {0x41, 3, "GET_IPARP"},
    {0x41, 4, "IP1577_PVCADD"}, {0x41, 5, "IP1577_PVCDEL"},
    {0x42, 1, "GET_IP_STATE"}, {0x42, 2, "GET_IP_STATS"}, {0x42, 3, "GET_IP_TBL_NROWS"},
    {0x42, 4, "GET_IP_TBL"}, {0x42, 5, "GET_IP_PVC_TBL_NROWS"}, {0x42, 6, "GET_IP_PVC_TBL"},
    {0x81, 1, "GET_BRDS_STATE"}, {0x81, 2, "GET_BRDS_MACADDR"}, {0x81, 3, "GET_AAL_DRV_STATS"},
    {0x81, 4, "GET_SUNI_STATS"}, {0x81, 5, "GET_PACKAGE_REV"}, {0x81, 6, "GET_SUNI_FRAMING"},
    {0x81, 7, "GET_RFRED_CER_STATS"}, {0x81, 8, "GET_RFRED_PTE_STATS"},
    {0x81, 9, "GET_RFRED_OFL_STATS"}, {0x81, 10, "GET_CARD_PROPERTIES"}, {0x81, 11, "GET_ERR_STATS"},
    {0x81, 12, "GET_RFRED_CER_STATS_VCI"}, {0x81, 13, "GET_RFRED_PTE_STATS_VCI"},
    {0x81, 14, "GET_RFRED_OFL_STATS_VCI"}, {0x81, 16, "GET_RDLINK_STATUS"}, {0x81, 18, "GET_VPI"},
    {0x82, 1, "SET_SUNI_FRAMING"}, {0x82, 2, "SET_VPI"}, {0x82, 3, "SET_RDLINK"},
    {0x82, 4, "RDLINK_SWITCH"},
    {0, 0, nullptr},
};

// Code 0 is a real row here, DAI_SUCCESS, so the end has to be recognised by the null text and not
// by the code. Keep codes unique, since a second row with the same code would never be reached;
// two codes may share a text, as 162 and 163 do. The longest text has 52 characters and the
// longest request name 26, so with the separator and the final null a line takes at most 81 of the
// DAI_ERRTEXT_LEN bytes.
const dai_errtext_t dai_reqerrs[] = {
    {0, 0, "DAI_SUCCESS"}, {0xDEAD, 0, "REQ_NOT_SERVICED"},
    {101, 0, "INVALID_DAI_PRIMITIVE"}, {102, 0, "INVALID_DAI_TYPE"}, {103, 0, "INVALID_LINK"},
    {104, 0, "INVALID_UNIT"}, {105, 0, "INVALID_BUFSIZE"}, {106, 0, "BUFALLOC_ERROR"},
    {120, 0, "LEC table ptr invalid"}, {121, 0, "LES table ptr invalid"},
    {122, 0, "LECS table ptr invalid"}, {123, 0, "LEC already enabled"}, {124, 0, "LEC not enabled"},
    {125, 0, "LEC parameter error"}, {126, 0, "LEC invalid unit"}, {127, 0, "LEC memory alloc error"},
    {128, 0, "LEC request error"},
    {129, 0, "LES already enabled"}, {130, 0, "LES not enabled"}, {131, 0, "LES parameter error"},
    {132, 0, "LES invalid unit"}, {133, 0, "LES memory alloc error"}, {134, 0, "LES request error"},
    {135, 0, "LECS already enabled"}, {136, 0, "LECS not enabled"}, {137, 0, "LECS parameter error"},
    {138, 0, "LECS request error"}, {139, 0, "LECS memory alloc error"}, {140, 0, "LECS table full"},
    {141, 0, "LECS no entry in table"},
    {142, 0, "Invalid LEC MAC table"}, {143, 0, "Can't find entry for LEC MAC"},
    {144, 0, "Can't create entry for LEC MAC"}, {171, 0, "LEC not ready for PVC"},
    {145, 0, "Invalid MAC Address"},
    {154, 0, "INVALIDUNIDAIMSG"}, {150, 0, "DaiSigSysError"}, {151, 0, "DaiUsrInterrupt"},
    {152, 0, "DaSigInvalidLink"}, {153, 0, "DaiSigInvalidParam"},
    {160, 0, "CLIP_NOTRDY"}, {161, 0, "INVALID_MACTBL"}, {162, 0, "Invalid IP1577 table"},
    {163, 0, "Invalid IP1577 table"}, {164, 0, "Can't locate IP1577 entry"},
    {165, 0, "Can't create entry for IP1577"}, {170, 0, "IP1577 not readyfor PVC"},
    {172, 0, "PVC already exists"}, {173, 0, "Invalid PVC"}, {174, 0, "VC is being used as SVC"},
    {175, 0, "Invalid VCC table"}, {176, 0, "Invalid VCC entry"},
    {177, 0, "Can't locate VCI in VC table"}, {178, 0, "Can't create entry for VC"},
    {179, 0, "Bcast bridged PVCs exceed"},
    {201, 0, "DAI_SYS_NODEV"}, {202, 0, "DAI_SYS_BUSY"}, {203, 0, "DAI_SYS_ACCESS"},
    {204, 0, "DAI_SYS_BADDH"}, {205, 0, "DAI_SYS_NOMEM"}, {206, 0, "DAI_SYS_EINVAL"},
    {207, 0, "DAI_SYS_INVAL"}, {211, 0, "Device's softc structure is NULL"},
    {301, 0, "Invalid AALSPI Primitive"}, {302, 0, "AALSPI Req Not Implemented"},
    {303, 0, "Invalid Brd Number"}, {304, 0, "Invalid VP"}, {305, 0, "Invalid VC"},
    {306, 0, "VP Unavailable"}, {307, 0, "VC Unavailable"}, {308, 0, "Service Class Unavailable"},
    {309, 0, "CBR Unavailable"}, {310, 0, "ABR Unavailable"}, {311, 0, "CBR Unavailable"},
    {312, 0, "VBR Unavailable"}, {313, 0, "CBR Enable_Error"}, {314, 0, "ABR Enable_Error"},
    {315, 0, "CBR Enable_Error"}, {316, 0, "VBR Enable_Error"}, {317, 0, "RAWCELL Enable Error"},
    {318, 0, "PCR Unavailable"}, {319, 0, "MCR Unavailable"}, {320, 0, "SCR Unavailable"},
    {321, 0, "Invalid PCR"}, {322, 0, "Invalid MCR"}, {323, 0, "Invalid ICR"}, {324, 0, "Invalid TBE"},
    {325, 0, "Invalid FRTT"}, {326, 0, "Invalid NRM"}, {327, 0, "Invalid TRM"},
    {328, 0, "Invalid ADTF"}, {329, 0, "Invalid CDF"}, {330, 0, "Invalid RIF"},
    {331, 0, "Invalid RDF"}, {332, 0, "Rate Oversubscription"},
    {220, 0, "Adapter 0 must be configured as primary"},
    {221, 0, "specified backup adapter does not have softc"},
    {222, 0, "specified backup adapter not compatible with primary"},
    {223, 0, "specified adapter is not configured"}, {224, 0, "backup adapter not specified"},
    {225, 0, "primary adapter already switched"}, {226, 0, "backup adapter not available"},
    {227, 0, "backup adapter not active"},
    {0, 0, nullptr},
};

/* errno of this platform -> code; ENOBUFS stands where the original map had its number */
const dai_s2dt_t s2dt[] = {
    {ENOENT, DAI_SYS_NODEV}, {ENXIO, DAI_SYS_NODEV}, {ENODEV, DAI_SYS_NODEV},
    {EACCES, DAI_SYS_ACCESS}, {EINVAL, DAI_SYS_EINVAL}, {ENOBUFS, DAI_SYS_NOMEM},
    {EBUSY, DAI_SYS_BUSY}, {0, 0},
};

// Several errno values can share one code: ENOENT, ENXIO and ENODEV all give DAI_SYS_NODEV, 201.
// The result is never 0, so a failure mapped here cannot be taken for success. Codes added to s2dt
// must fit 16 bits, because dai_req narrows the result into resp_status, and need a row in
// dai_reqerrs to be shown by name.
int dai_syserr(int err)
{
    // The end test looks at code, not err, so no row may map an errno to 0: it would cut the table
    // short there.
    for (const dai_s2dt_t *r = s2dt; r->code != 0; r++)
        if (r->err == err)
            return r->code;
    // Reached for an errno without a row, and also for err 0, as the closing row is never
    // compared. EINVAL has its own row and gives 206, so 207 means the errno was not in the map.
    return DAI_SYS_INVAL;
}

// Neither pointer is checked: req must be a valid header and text must have room for
// DAI_ERRTEXT_LEN bytes. For example, prim 0x11, type 1 and resp_status 124 give "LEC_INIT: LEC
// not enabled". Success is not treated specially; status 0 gives "LEC_INIT: DAI_SUCCESS".
int dai_reqerr(const req_param_t *req, char *text)
{
    const dai_reqprim_t *p = dai_reqprims;
    // Both fields must match, because type numbers start again in each class: type 1 is LEC_INIT
    // in class 0x11 but LES_ENABLE in class 0x12. The name is tested first so the scan cannot run
    // past the closing row.
    while (p->name && !(p->prim == req->prim && p->type == req->type))
        p++;
    // Without a name the status is left out of the line, and only the raw pair is shown, as in
    // "Bad DAI request: prim=0x99 type=0x1".
    if (p->name == nullptr) {
        snprintf(text, DAI_ERRTEXT_LEN, "Bad DAI request: prim=0x%x type=0x%x", req->prim, req->type);
        return 0;
    }
    const dai_errtext_t *e = dai_reqerrs;
    // If no code matches, e stops on the closing row, whose null text is what the tests below rely
    // on.
    while (e->text && e->code != req->resp_status)
        e++;
    // A status without a row is still reported by number, in hex: 400 appears as "unknown error:
    // 0x190". The check also keeps a null text away from %s.
    if (e->text)
        snprintf(text, DAI_ERRTEXT_LEN, "%s: %s", p->name, e->text);
    else
        snprintf(text, DAI_ERRTEXT_LEN, "%s: unknown error: 0x%x", p->name, req->resp_status);
    // With the present rows the value is 0 on every path, so a caller learns the outcome from text
    // and not from the return value.
    return e->text ? e->ret : 0;
}
