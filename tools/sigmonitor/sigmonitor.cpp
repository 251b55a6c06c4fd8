/*
 * sigmonitor: an interactive menu over the signalling daemon's DAI service:
 * trace output per layer on and off, memory, pool and heap statistics.
 * One read-only handle to /dev/lanmux for the whole run; single-threaded.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <vector>

#include "dai_api.h"

namespace
{

// The menu number is the entry's index in tst_table; code is the separate value that act()
// switches on.
struct TstEntry {
    unsigned short code;
    const char *text;
};

// Entry 0 keeps the numbering starting at 1: the menu loop begins at index 1 and main rejects 0.
// Typing 1 therefore selects code 32, and typing 14 selects code 2048.
const TstEntry tst_table[] = {
    {0, "Slot filler, SW indexes directly by user input"},
    {32, "API level debugs"},
    {42, "  Disable API level debugs"},
    {33, "Signalling debugs"},
    {43, "  Disable Signalling debugs"},
    {34, "QSAAL debugs"},
    {44, "  Disable Q.93B debugs"},
    {35, "ILMI debugs"},
    {45, "  Disable ILMI debugs"},
    {36, "AAL debugs"},
    {46, "  Disable AAL debugs"},
    {2, "Disable ALL debugs"},
    {4, "Display Memory Statistics"},
    {8, "Display Heap Memory Statistics"},
    {2048, "quit"},
};
// Must equal the number of initialisers above, which the array does not check. Too small a value
// hides the last entries; too large a value makes the menu read past the table. max_test_num, the
// highest accepted choice, follows from it: 14.
const int tst_table_size = 15;
const int max_test_num = tst_table_size - 1;

// Set once by main before the menu appears and used by every request below. It is not closed
// explicitly, so it lives until the process ends.
dai_hdl_t *hdl;

/* Reads one line; an over-long line is consumed whole. End of input ends the run. */
void readLine(char *buf, size_t n)
{
    if (!fgets(buf, int(n), stdin)) {
        fputs("fgets EXIT\n", stderr);
        exit(1);
    }
    // No newline means the line did not fit or the input ended without one. The rest is thrown
    // away here, otherwise the next call would take it as a new answer.
    if (!strchr(buf, '\n')) {
        int c;
        while ((c = getchar()) != EOF && c != '\n') {
        }
    }
}

// Holds the statistics on screen before main prints the menu again. Input is read by line, so it
// returns on Enter, and end of input ends the program here too.
void pause()
{
    char line[128];
    fputs("Hit any key to continue: ", stdout);
    fflush(stdout);
    readLine(line, sizeof line);
}

// Views the start of the buffer as the request header. The pointer stays valid until the vector is
// resized or destroyed, and the payload starts at byte 24.
req_param_t *hdr(std::vector<unsigned char> &b) { return reinterpret_cast<req_param_t *>(b.data()); }

// Builds a zeroed request buffer of size bytes. size covers header and payload together; szio is
// 27 for the trace request, which carries payload bytes in, and 24 for the queries, whose payload
// is read after the call.
std::vector<unsigned char> request(int prim, int type, size_t size, int szio)
{
    std::vector<unsigned char> b(size, 0);
    req_param_t *r = hdr(b);
    r->prim = uint16_t(prim);
    r->type = uint16_t(type);
    r->size = uint16_t(size);
    r->SzIO = uint16_t(szio);
    return b;
}

// Sends a one-byte layer mask at offset 25 and the on/off flag at offset 26. A failed call and a
// refusal reported in resp_status are separate outcomes, so the status is looked at only when the
// call itself returned 0.
void trace(int mask, int on)
{
    std::vector<unsigned char> b = request(0x22, 3, 27, 27);
    hdr(b)->resp_status = 0;
    b[24] = 0;
    b[25] = uint8_t(mask);
    b[26] = uint8_t(on);
    int rc = dai_req(hdl, hdr(b));
    if (rc != 0)
        fprintf(stderr, "dai_req() failed with %d\n", rc);
    else if (hdr(b)->resp_status != 0)
        fprintf(stderr, "err returned in req_param.resp_status: %d\n", hdr(b)->resp_status);
}

struct MemStat {
    unsigned total;
    unsigned short cfg, freeBufs, low;
    unsigned char pools;
};
// Decoded form of a 20-byte reply row: three 32-bit values at 0, 4 and 8, then three 16-bit values
// at 12, 14 and 16. The last two bytes are not used.
struct PoolRow {
    unsigned id, reserved, inUse;
    unsigned short freeBufCbs, freeHeapCbs, buckets;
};

// Copies the value out with memcpy, so off need not be aligned for T. There is no bounds check:
// the caller must keep off + sizeof(T) inside the buffer. Bytes are taken in host order.
template <typename T> T at(const std::vector<unsigned char> &b, size_t off)
{
    T v;
    memcpy(&v, b.data() + off, sizeof v);
    return v;
}

/* Memory status, then the pool rows; false after the failure's message. */
bool memAndPools(MemStat *m, std::vector<PoolRow> *pools)
{
    std::vector<unsigned char> b = request(0x21, 3, 36, 24);
    int rc = dai_req(hdl, hdr(b));
    if (rc != 0) {
        fprintf(stderr, "dai_req() failed with %d\n", rc);
        return false;
    }
    if (hdr(b)->resp_status != 0) {
        fprintf(stderr, "err returned in MemStat resp_status: %d\n", hdr(b)->resp_status);
        return false;
    }
    m->total = at<uint32_t>(b, 24);
    m->cfg = at<uint16_t>(b, 28);
    m->freeBufs = at<uint16_t>(b, 30);
    m->low = at<uint16_t>(b, 32);
    m->pools = b[34];
    // Cleared before the early return, so a reply with no pools gives success and an empty list.
    pools->clear();
    if (!m->pools)
        return true;
    // The first answer sizes the second request: 3 pools need 24 + 60 = 84 bytes. The count is one
    // byte, so the largest request is 24 + 20 * 255 = 5124 bytes, which fits the 16-bit size
    // field.
    std::vector<unsigned char> p = request(0x21, 4, 24 + 20u * m->pools, 24);
    hdr(p)->NRow = m->pools;
    rc = dai_req(hdl, hdr(p));
    if (rc != 0) {
        fprintf(stderr, "dai_req() failed with %d\n", rc);
        return false;
    }
    if (hdr(p)->resp_status != 0) {
        fprintf(stderr, "err returned in MemStat resp_status: %d\n", hdr(p)->resp_status);
        return false;
    }
    // NRow is read again after the call, as the number of rows returned. The loop also stops at
    // m->pools, because that is what the buffer was sized for.
    for (unsigned i = 0; i < m->pools && i < hdr(p)->NRow; i++) {
        size_t o = 24 + 20 * i;
        pools->push_back(PoolRow{at<uint32_t>(p, o), at<uint32_t>(p, o + 4), at<uint32_t>(p, o + 8),
                                 at<uint16_t>(p, o + 12), at<uint16_t>(p, o + 14), at<uint16_t>(p, o + 16)});
    }
    return true;
}

void memStats()
{
    MemStat m;
    std::vector<PoolRow> pools;
    if (!memAndPools(&m, &pools))
        return;
    printf("System Memory Usage\n");
    printf("Total Allocation: %d\n", int(m.total));
    printf("Dynamic Buffer Statistics\n");
    printf("\tConfigd DBufs: %4d\n", m.cfg);
    printf("\tFree Dbufs:    %4d\n", m.freeBufs);
    printf("\tLow  Dbufs:    %4d\n", m.low);
    printf("Number of pools (individula Heaps): %d\n", m.pools);
    for (size_t i = 0; i < pools.size(); i++) {
        if (i == 0)
            printf("Pool Id  Bytes Resrvd   In Use  Buckets\n");
        printf("%7d  %12d   %6d  %7d\n", int(pools[i].id), int(pools[i].reserved), int(pools[i].inUse),
               pools[i].buckets);
    }
    pause();
}

void heapStats()
{
    MemStat m;
    std::vector<PoolRow> pools;
    if (!memAndPools(&m, &pools))
        return;
    // The largest bucket count sizes the buffer for every pool below, so the rows of any one pool
    // fit.
    unsigned most = 0;
    for (auto &p : pools)
        most = p.buckets > most ? p.buckets : most;
    for (size_t i = 0; i < pools.size(); i++) {
        const PoolRow &p = pools[i];
        if (!p.buckets)
            continue;
        std::vector<unsigned char> b = request(0x21, 5, 24 + 8u * most, 24);
        // The pool is addressed by its position in the list, not by its id. The list has at most
        // 255 rows, so the index fits the byte.
        hdr(b)->unit = uint8_t(i);
        hdr(b)->NRow = p.buckets;
        // Narrows the request to this pool's own rows: 5 buckets give 24 + 40 = 64, even if the
        // buffer is larger.
        hdr(b)->size = uint16_t(24 + 8 * p.buckets);
        int rc = dai_req(hdl, hdr(b));
        if (rc != 0) {
            fprintf(stderr, "HeapStat dai_req() failed with %d\n", rc);
            // A failed call skips just this pool, while a bad resp_status ends the loop. Both
            // paths still reach pause().
            continue;
        }
        if (hdr(b)->resp_status != 0) {
            fprintf(stderr, "err returned in PoolStat resp_status: %d\n", hdr(b)->resp_status);
            break;
        }
        printf("\n Pool Id  Bytes Resrvd   In Use  Buckets  Free BufCBs  Free HeapCbs\n");
        printf(" %7d  %12d   %6d  %7d  %11d  %12d\n", int(p.id), int(p.reserved), int(p.inUse), p.buckets, p.freeBufCbs,
               p.freeHeapCbs);
        printf("\t  Buf Size  Free  InUse\n");
        for (unsigned k = 0; k < p.buckets && k < hdr(b)->NRow; k++)
            printf("\t%10d %5d %6d\n", int(at<uint32_t>(b, 24 + 8 * k)), at<uint16_t>(b, 28 + 8 * k),
                   at<uint16_t>(b, 30 + 8 * k));
    }
    pause();
}

void banner()
{
    // 78 characters and a terminator are used. The title line has the same width: 25 + 27 + 26 =
    // 78.
    char stars[80], blanks[80];
    memset(stars, '*', 78);
    stars[78] = 0;
    memset(blanks, ' ', 78);
    blanks[78] = 0;
    printf("%s\n%s\n%s\n%25s%s%26s\n%s\n%s\n%s\n", stars, stars, blanks, "", "UNI Signalling API Debugger", "", blanks,
           stars, stars);
}

void act(int code)
{
    switch (code) {
    case 32:
    case 33:
    case 34:
    case 35:
    case 36:
    case 42:
    case 43:
    case 44:
    case 45:
    case 46: {
        // The last digit of the code picks the mask and the tens digit the direction. Code 35
        // gives index 3, mask 4, on; code 44 gives index 2, mask 8, off.
        static const int masks[] = {1, 2, 8, 4, 16};
        trace(masks[code % 10 - 2], code < 40 ? 1 : 0);
        break;
    }
    case 2:
        trace(0, 0);
        break;
    case 4:
        memStats();
        break;
    case 8:
        heapStats();
        break;
    case 2048:
        exit(0);
    }
}

} // namespace

int main()
{
    if (dai_open(0, O_RDONLY, &hdl) != 0 || !hdl) {
        fprintf(stderr, "sigmonitor: cannot open /dev/lanmux: is the ATM module loaded?\n");
        return 1;
    }
    // Stays false after a rejected entry, so a typing error repeats the short prompt and not the
    // whole menu.
    bool menu = true;
    for (;;) {
        if (menu) {
            printf("\n\n");
            banner();
            for (int i = 1; i < tst_table_size; i++)
                printf("\t%2d - %s\n", i, tst_table[i].text);
            printf("\n\nEnter dbg#: ");
            fflush(stdout);
            menu = false;
        }
        char line[128];
        readLine(line, sizeof line);
        // strchr also matches the terminating null, so without the second test a line starting
        // with a null byte would quit.
        if (strchr("EQXeqx", line[0]) && line[0])
            return 0;
        char *end;
        long n = strtol(line, &end, 10);
        // end == line means no digits were read. Text after the number is ignored, so "3abc"
        // selects entry 3, and overflow saturates in strtol and fails the range test.
        if (end == line || n < 1 || n > max_test_num) {
            fprintf(stderr, "enter value between 1 and %d: ", max_test_num);
            fflush(stderr);
            continue;
        }
        menu = true;
        act(tst_table[n].code);
    }
}
