// The recording transport's definitions of the DAI client calls.
#include "dai_record.h"

#include <stdlib.h>
#include <string.h>

// Answers the client calls from memory: a request is copied into the one global recorder, then its
// script, which may be a TableServer, rewrites the request in place. Because the recorder is
// shared, sent requests and the script stay until clear() is called.
DaiRecord daiRecord;

int dai_open(int, int, dai_hdl_t **hp)
{
    *hp = static_cast<dai_hdl_t *>(calloc(1, sizeof(dai_hdl_t)));
    return 0;
}

int dai_close(int, dai_hdl_t *h)
{
    free(h);
    return 0;
}

int dai_req(dai_hdl_t *, req_param_t *req, void *)
{
    const uint8_t *b = reinterpret_cast<const uint8_t *>(req);
    // Copied before the script runs, since the answer overwrites these same bytes.
    daiRecord.sent.emplace_back(b, b + req->size);
    if (daiRecord.answer)
        daiRecord.answer(req);
    else
        req->resp_status = 0;
    return req->resp_status == 0 ? 0 : -1;
}

void TableServer::operator()(req_param_t *r)
{
    if (r->type == countType) {
        r->NRow = static_cast<uint16_t>(rows);
        r->resp_status = 0;
        return;
    }
    if (r->type != tableType) {
        r->resp_status = 102;
        return;
    }
    tableRequests++;
    if (failAt && tableRequests == failAt) {
        r->resp_status = 106;
        return;
    }
    if (r->size < 16u + unsigned(rowSize) * r->NRow) {
        r->resp_status = 105;
        return;
    }
    // A RowM outside 1..rows starts at the first row. With 5 rows, RowM 4 and NRow 3, rows 4 and 5
    // are returned, NRow becomes 2 and RowM wraps to 1.
    unsigned pos = (r->RowM >= 1 && r->RowM <= rows) ? r->RowM - 1u : 0;
    unsigned n = 0;
    uint8_t *out = reinterpret_cast<uint8_t *>(r) + 16;
    for (; pos < rows && n < r->NRow; pos++, n++) {
        memset(out + n * rowSize, 0, rowSize);
        uint16_t v = static_cast<uint16_t>(pos + 1);
        memcpy(out + n * rowSize, &v, 2);
    }
    r->RowM = static_cast<uint16_t>(pos >= rows ? 1 : pos + 1);
    r->NRow = static_cast<uint16_t>(n);
    r->SzIO = static_cast<uint16_t>(16 + n * rowSize);
    r->resp_status = 0;
}
