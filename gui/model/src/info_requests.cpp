/*
 * Information getters: one request per getter, or a table read in chunks
 * gathered into the object's buffer. Answers live in the buffer until the
 * object's next request.
 */
#include <string.h>

#include <ostream>
#include <vector>

#include "dai_objects.h"
#include "vrlog.h"

// Fetches single records and whole tables from the driver into the object's own message buffer. A
// getter sets the type and row fields in the header, prepareMsg sizes the buffer, daiRequest fills
// it, and the caller gets a pointer into it. Large tables are collected chunk by chunk in a
// temporary vector and copied back, so callers see one layout either way. Since the buffer is
// reused, a returned pointer must be finished with before the next request; the row count is left
// in header->NRow.
InfoMsgHandler::InfoMsgHandler(void *h, unsigned short prim, unsigned short type, unsigned short link,
                               unsigned short unit, unsigned short size, unsigned short SzIO, unsigned short RowM,
                               unsigned short NRow, unsigned short resp_status)
    : reqParam(h, prim, type, link, unit, size, SzIO, RowM, NRow, resp_status)
{
}

// Makes room for n data bytes and resets the length fields. The sum is capped at 65535 because
// size is a 16-bit field and would otherwise wrap to a small number. Call it before writing data,
// since growth keeps only the header.
void InfoMsgHandler::prepareMsg(unsigned short n)
{
    unsigned total = unsigned(headerSize) + n;
    if (total > 65535u)
        total = 65535u;
    growKeepingHeader(static_cast<unsigned short>(total));
    header->size = static_cast<unsigned short>(total);
    // By default only the header counts as input; a request that carries data must raise SzIO
    // afterwards, as GetBoardMacAddress does.
    header->SzIO = headerSize;
}

unsigned short InfoMsgHandler::GetNumRows(int type)
{
    header->type = static_cast<unsigned short>(type);
    // Zeroed first because the result of daiRequest is not tested: if the request fails and leaves
    // the field alone, the count reads as 0.
    header->NRow = 0;
    vrlog << "GET_NROWS" << std::endl;
    prepareMsg(0);
    daiRequest();
    return header->NRow;
}

uint8_t *InfoMsgHandler::simpleGet(unsigned short type, unsigned short len, const char *name)
{
    header->type = type;
    prepareMsg(len);
    vrlog << name << std::endl;
    return daiRequest() == 0 ? data : nullptr;
}

/* Rows the answer may claim: never more than the buffer holds. */
static unsigned short boundRows(unsigned short nrow, unsigned short rowSize, unsigned short bufSize, unsigned short hs)
{
    // The division drops a partial row: with a 100-byte buffer, a 20-byte header and 24-byte rows
    // there is room for 3, so a claim of 5 rows becomes 3. A buffer no larger than its header
    // gives 0. rowSize must not be 0.
    unsigned room = bufSize > hs ? (bufSize - hs) / rowSize : 0;
    return static_cast<unsigned short>(nrow < room ? nrow : room);
}

// Expects the first row in header->RowM and the wanted count in header->NRow. A null result means
// a request failed; a read that finds no rows still returns data, with NRow 0.
uint8_t *InfoMsgHandler::tableGet(unsigned short type, unsigned short rowSize, unsigned short chunk, const char *name,
                                  const char *incrName)
{
    header->type = type;
    unsigned short n = header->NRow;
    if (n > maxRows(rowSize, headerSize))
        n = maxRows(rowSize, headerSize);
    // Small tables, or a chunk of 0, go in one request. For example, 40 rows of 24 bytes make 960
    // and are read at once, while 42 rows make 1008 and are read in chunks.
    if (chunk == 0 || unsigned(n) * rowSize < 1008u) {
        header->NRow = n;
        prepareMsg(static_cast<unsigned short>(n * rowSize));
        vrlog << name << std::endl;
        if (daiRequest() != 0)
            return nullptr;
        header->NRow = boundRows(header->NRow, rowSize, msgSize, headerSize);
        return data;
    }
    // Each answer overwrites data, so the rows are gathered outside the buffer until the last
    // chunk is in.
    std::vector<uint8_t> rows(size_t(n) * rowSize);
    unsigned copied = 0;
    header->NRow = chunk;
    prepareMsg(static_cast<unsigned short>(chunk * rowSize));
    // Counting left down limits the number of requests even when answers are short. With n 100 and
    // chunk 40 it runs 100, 60, 20, so three requests at most. RowM and NRow are not set again
    // here: each further request starts from what the last answer left in the header.
    for (int left = n; left > 0 && copied < n; left -= chunk) {
        vrlog << incrName << std::endl;
        if (daiRequest() != 0)
            return nullptr; /* a failed chunk fails the read */
        unsigned got = boundRows(header->NRow, rowSize, msgSize, headerSize);
        // The last chunk may bring more rows than are still wanted. In the example, 80 are copied
        // and 40 arrive, so 20 are taken and the vector is not overrun.
        if (got > n - copied)
            got = n - copied;
        memcpy(rows.data() + size_t(copied) * rowSize, data, size_t(got) * rowSize);
        copied += got;
        if (header->RowM == 1)
            break; /* past the last row: a further chunk would read from the first again */
    }
    // The buffer was sized for one chunk and must grow before the gathered rows go back. This also
    // resets SzIO to the header length, so the true length is set after the copy.
    prepareMsg(static_cast<unsigned short>(copied * rowSize));
    memcpy(data, rows.data(), size_t(copied) * rowSize);
    header->NRow = static_cast<unsigned short>(copied);
    header->SzIO = static_cast<unsigned short>(headerSize + copied * rowSize);
    return data;
}

uint8_t *InfoMsgHandler::entireGet(unsigned short countType, unsigned short type, unsigned short rowSize,
                                   unsigned short chunk, const char *name, const char *incrName)
{
    // RowM is set before the count and again before the read, because the count's answer comes
    // back in the same header. A null result here can mean an empty table as well as a failed
    // request.
    header->RowM = 1;
    unsigned short count = GetNumRows(countType);
    if (count == 0)
        return nullptr;
    header->RowM = 1;
    header->NRow = count;
    return tableGet(type, rowSize, chunk, name, incrName);
}

uint8_t *lecInfo::GetTable(unsigned short RowM, unsigned short NRow)
{
    header->RowM = RowM;
    header->NRow = NRow;
    return GetTable();
}

uint8_t *lecInfo::GetTable(unsigned char l, unsigned char u, unsigned short RowM, unsigned short NRow)
{
    setLU(l, u);
    return GetTable(RowM, NRow);
}

uint8_t *lesInfo::GetTable(unsigned short RowM, unsigned short NRow)
{
    header->RowM = RowM;
    header->NRow = NRow;
    return GetTable();
}

uint8_t *vccInfo::GetTable(unsigned short RowM, unsigned short NRow)
{
    header->RowM = RowM;
    header->NRow = NRow;
    return GetTable();
}

// Searches the rows already in the buffer and sends nothing, so a table read must come first. The
// first two bytes of a row are copied out and compared, which avoids a misaligned read; the result
// points into the buffer.
uint8_t *vccInfo::GetVciEntry(unsigned short vci)
{
    unsigned short rows = boundRows(header->NRow, sizeof(vc_tbl_t), msgSize, headerSize);
    for (unsigned i = 0; i < rows; i++) {
        uint8_t *row = data + i * sizeof(vc_tbl_t);
        uint16_t v;
        memcpy(&v, row, sizeof v);
        if (v == vci)
            return row;
    }
    return nullptr;
}

uint8_t *aalInfo::GetBoardMacAddress(unsigned short board)
{
    header->type = GET_BRDS_MACADDR;
    prepareMsg(16);
    // Cleared after prepareMsg, since the data area may still hold an earlier answer. Only byte 0,
    // the board number cut to 8 bits, is then set.
    memset(data, 0, 16);
    data[0] = static_cast<uint8_t>(board);
    header->SzIO = static_cast<unsigned short>(headerSize + 16);
    vrlog << "GET_BRDS_MACADDR" << std::endl;
    return daiRequest() == 0 ? data : nullptr;
}

sigInfo::sigInfo(void *h, unsigned char link, unsigned char unit)
    : InfoMsgHandler(h, DAI_SIG_INFO, 1, link, unit, 320, DAI_SIGHDR_SIZE, 1, 0, REQ_NOT_SERVICED)
{
    headerSize = DAI_SIGHDR_SIZE;
    data = msg + DAI_SIGHDR_SIZE;
}

// Differs from the base version in growing only when the message exceeds the buffer, and in
// setting data again afterwards, since growth can move msg.
void sigInfo::prepareMsg(unsigned short n)
{
    unsigned total = unsigned(DAI_SIGHDR_SIZE) + n;
    if (total > msgSize)
        growKeepingHeader(static_cast<unsigned short>(total)); /* not with the 320-byte buffer it is built with */
    header->size = static_cast<unsigned short>(total);
    header->SzIO = DAI_SIGHDR_SIZE;
    data = msg + DAI_SIGHDR_SIZE;
}
