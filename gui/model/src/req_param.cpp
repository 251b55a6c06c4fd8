/*
 * The request base: the owned message buffer, the send with its log lines,
 * and the log's header line, data dump and record dumps.
 */
#include <string.h>

#include <iomanip>
#include <ostream>

#include "dai_objects.h"
#include "vrlog.h"

// link and unit are single bytes and would print as characters without the cast.
std::ostream &operator<<(std::ostream &os, const req_param_t &h)
{
    return os << std::dec << "Prim:" << h.prim << " Type:" << h.type << " Link:" << unsigned(h.link)
              << " Unit:" << unsigned(h.unit) << " Size:" << h.size << " SzIO:" << h.SzIO << " RowM:" << h.RowM
              << " NRow:" << h.NRow << " Resp:" << h.resp_status;
}

// Prints rows of 16 bytes in groups of four, each row followed by its characters, with a dot for
// bytes outside the range tested below. 20 bytes give one full row and a second with four.
std::ostream &operator<<(std::ostream &os, const dataBuffer &d)
{
    if (!os.good())
        return os; /* an unattached log: nothing to format */
    os << std::setw(d.indent) << std::right << "Data:" << std::hex << std::setfill('0');
    char chars[17];
    unsigned n = 0;
    for (unsigned i = 0; i < d.len; i++) {
        uint8_t c = d.data[i];
        os << std::setw(2) << unsigned(c);
        chars[n++] = (c >= 0x20 && c <= 0x7f) ? char(c) : '.';
        if (n % 4 == 0)
            os << ' ';
        if (n == 16) {
            chars[n] = '\0';
            os << chars;
            n = 0;
            // A new row is begun only if bytes remain, so exactly 16 bytes leave no empty row. The
            // fill is switched to blanks for the indent, which would otherwise be made of zeros.
            if (i + 1 < d.len)
                os << '\n' << std::setfill(' ') << std::setw(d.indent) << "" << std::setfill('0');
        }
    }
    if (n) {
        chars[n] = '\0';
        os << "  " << chars;
    }
    // Base and fill persist in a stream, so they are put back for whatever is logged next.
    return os << std::dec << std::setfill(' ') << '\n';
}

// Ten bytes to a line in hex: 25 bytes give lines of 10, 10 and 5. A length of 0 prints nothing.
void dumpRecord(std::ostream &os, const void *rec, unsigned len)
{
    const uint8_t *b = static_cast<const uint8_t *>(rec);
    os << std::hex;
    for (unsigned i = 0; i < len; i++) {
        os << std::setw(3) << unsigned(b[i]);
        if (i % 10 == 9 || i + 1 == len)
            os << '\n';
    }
    os << std::dec;
}

void dumpSigPortCfg(std::ostream &os, const sigPortCfg_s &c)
{
    os << std::hex << "SigPortCfg:  Rev:" << unsigned(c.Rev) << " Type:" << unsigned(c.Type)
       << " Port:" << unsigned(c.Port) << " AdmStatus:" << unsigned(c.AdmStatus) << " Cfgstate:" << unsigned(c.Cfgstate)
       << " ipNMaddr:" << c.ipNMaddr << '\n';
    os << "q2931: " << '\n';
    os << "qSaal: " << '\n';
    os << "ILMI:  enableAddressReg:" << unsigned(c.enableAddressReg)
       << " enablePortDetect:" << unsigned(c.enablePortDetect)
       << " enableNonStdPrefixReg:" << unsigned(c.enableNonStdPrefixReg)
       << " enableIlmiAutoConfig:" << unsigned(c.enableIlmiAutoConfig) << " snmpRetries:" << unsigned(c.snmpRetries)
       << " ilmiRev:" << c.ilmiRev << '\n';
    os << "  ilmiVci:" << c.ilmiVci << '\n';
    os << "mib: " << '\n' << std::dec;
    // The whole structure follows as raw bytes, so fields not named above can still be read from
    // the log.
    os << dataBuffer{reinterpret_cast<const uint8_t *>(&c), sizeof c, 8};
}

reqParam::reqParam(void *h, unsigned short prim, unsigned short type, unsigned short link, unsigned short unit,
                   unsigned short size, unsigned short SzIO, unsigned short RowM, unsigned short NRow,
                   unsigned short resp_status)
    : handle(h)
{
    // The buffer has room for the header even if size is smaller, so the assignments below stay
    // inside it. The header still carries size as it was passed.
    SetupMsg(size < DAI_HDR_SIZE ? DAI_HDR_SIZE : size);
    header->prim = prim;
    header->type = type;
    // Only the low eight bits are kept; 257 would become 1.
    header->link = static_cast<uint8_t>(link);
    header->unit = static_cast<uint8_t>(unit);
    header->size = size;
    header->SzIO = SzIO;
    header->RowM = RowM;
    header->NRow = NRow;
    header->resp_status = resp_status;
}

reqParam::~reqParam() { delete[] msg; }

// The buffer only grows. Growing discards the old contents and gives a zeroed buffer; otherwise
// the contents stay. Either way headerSize goes back to DAI_HDR_SIZE, so a message with a longer
// header must set headerSize and data again afterwards.
void reqParam::SetupMsg(unsigned short n)
{
    if (msgSize < n) {
        vrlog << "Realloc:Old Size-" << std::setw(6) << msgSize << " NewSize-" << std::setw(6) << n << std::endl;
        delete[] msg;
        msg = new uint8_t[n]();
        msgSize = n;
    }
    header = reinterpret_cast<req_param_t *>(msg);
    headerSize = DAI_HDR_SIZE;
    data = msg + DAI_HDR_SIZE;
}

// Keeps the header bytes alone; after growing, the data part is zero. headerSize must not exceed
// DAI_SIGHDR_SIZE, the size of the temporary copy.
void reqParam::growKeepingHeader(unsigned short n)
{
    if (msgSize >= n)
        return;
    uint8_t keep[DAI_SIGHDR_SIZE];
    unsigned short hs = headerSize;
    memcpy(keep, msg, hs);
    SetupMsg(n);
    memcpy(msg, keep, hs);
    headerSize = hs;
    data = msg + hs;
}

// len is the whole message, header included. header must be used only after the growth, which may
// move the buffer.
void reqParam::growBeforeSend(unsigned short len)
{
    if (msgSize < len) {
        vrlog << "*** Increasing Size! ***" << std::endl;
        growKeepingHeader(len);
    }
    header->size = len;
    header->SzIO = len;
}

int reqParam::sendFixed(unsigned short type, unsigned short len, const void *d, unsigned dlen)
{
    growBeforeSend(len);
    header->type = type;
    if (d && dlen) {
        // Data that does not fit behind the header is cut off without a report, so len has to
        // allow for header and data together. With d null, the data part is sent as it stands.
        unsigned room = msgSize - headerSize;
        memcpy(data, d, dlen < room ? dlen : room);
    }
    return daiRequest();
}

/* The data part of the message as the header's SzIO gives it, never past the buffer. */
static unsigned dataLen(const req_param_t *h, unsigned short hs, unsigned short bufSize)
{
    // With a 20-byte header and a 64-byte buffer, SzIO 100 gives 44 and SzIO 10 gives 0; the
    // comparison keeps the unsigned subtraction from wrapping.
    unsigned io = h->SzIO < bufSize ? h->SzIO : bufSize;
    return io > hs ? io - hs : 0;
}

int reqParam::daiRequest()
{
    // Set before the call, so a request whose status is not filled in reads as not serviced.
    header->resp_status = REQ_NOT_SERVICED;
    bool logging = vrlog.attached(); /* unattached, the lines are skipped, not formatted */
    if (logging) {
        vrlog << "-> " << *header << std::endl;
        if (unsigned n = dataLen(header, headerSize, msgSize))
            vrlog << dataBuffer{data, n, 8};
    }
    result = dai_req(static_cast<dai_hdl_t *>(handle), header);
    if (logging) {
        vrlog << "<- " << *header << std::endl;
        // The length is worked out again because the reply arrives in the same buffer and SzIO may
        // have changed.
        if (unsigned n = dataLen(header, headerSize, msgSize))
            vrlog << dataBuffer{data, n, 8};
    }
    return result;
}
