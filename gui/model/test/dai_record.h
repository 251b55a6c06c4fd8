// A recording and scripted DAI transport: a link-time stand-in for
// dai_open, dai_req and dai_close. Every request is kept as sent; the
// script answers it in place (default: status 0, nothing else). One thread.
#ifndef DAI_RECORD_H
#define DAI_RECORD_H

#include <stdint.h>

#include <functional>
#include <vector>

#include "dai_api.h"

struct DaiRecord {
    std::vector<std::vector<uint8_t>> sent; /* each request's first `size` bytes */
    std::function<void(req_param_t *)> answer;
    void clear()
    {
        sent.clear();
        answer = nullptr;
    }
    const req_param_t *hdr(size_t i) const { return reinterpret_cast<const req_param_t *>(sent.at(i).data()); }
};
extern DaiRecord daiRecord;

/* A table of `rows` rows of `rowSize` bytes served with RowM / NRow paging as
 * the module serves it; row i holds i+1 in its first 16-bit word. countType
 * answers the count in NRow; failAt (1-based request of the table type) answers 106. */
struct TableServer {
    uint16_t countType, tableType, rowSize;
    unsigned rows;
    int failAt = 0;
    int tableRequests = 0;
    void operator()(req_param_t *r);
};

#endif
