// Request names, response texts, the errno map and the numbered tool messages.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>
#include <utility>

#include "dai_api.h"

namespace
{

// Sets just the three request fields that these tests vary and leaves the rest zero. A nonzero
// return from dai_reqerr is recorded as a failure, but the text is still returned for comparison.
std::string reqerr(uint16_t prim, uint16_t type, uint16_t status)
{
    req_param_t r = {};
    r.prim = prim;
    r.type = type;
    r.resp_status = status;
    char text[DAI_ERRTEXT_LEN];
    EXPECT_EQ(dai_reqerr(&r, text), 0);
    return text;
}

// The name is looked up by the prim and type pair, so an unlisted pair gives the "Bad DAI request"
// line with both numbers in hex, whatever the status. A listed pair with an unlisted status keeps
// its name and shows the status in hex: 107 becomes 0x6b.
TEST(DaiText, RequestErrorLines)
{
    struct {
        uint16_t prim, type, status;
        const char *line;
    } cases[] = {
        {0x12, 1, 129, "LES_ENABLE: LES already enabled"},
        {0x11, 4, 0, "Bad DAI request: prim=0x11 type=0x4"},
        {0x14, 1, 107, "GET_LEC_STATE: unknown error: 0x6b"},
        {0x41, 5, 164, "IP1577_PVCDEL: Can't locate IP1577 entry"},
        {0x01, 3, 0, "GET_VC_TBL_NROWS: DAI_SUCCESS"},
        {0x81, 16, 0xDEAD, "GET_RDLINK_STATUS: REQ_NOT_SERVICED"},
        {0x82, 4, 227, "RDLINK_SWITCH: backup adapter not active"},
        {0x21, 12, 152, "DaiSigPhysGrpInfo: DaSigInvalidLink"},
        {0x17, 49, 211, "lecConfigServerAtmAddress: Device's softc structure is NULL"},
        {0x18, 1, 311, "leArpAtmAddress: CBR Unavailable"},
        {0x22, 3, 206, "DaiSigmonitorTrace: DAI_SYS_EINVAL"},
        {0x42, 6, 170, "GET_IP_PVC_TBL: IP1577 not readyfor PVC"},
        {0x99, 1, 0, "Bad DAI request: prim=0x99 type=0x1"},
    };
    for (auto &c : cases)
        EXPECT_EQ(reqerr(c.prim, c.type, c.status), c.line);
    // served by the module but not named here
    for (auto [p, t] :
         {std::pair{0x01, 1}, {0x01, 5}, {0x11, 7}, {0x21, 11}, {0x22, 4}, {0x22, 5}, {0x22, 8}, {0x82, 5}})
        EXPECT_EQ(reqerr(p, t, 0).rfind("Bad DAI request", 0), 0u) << p << "/" << t;
}

// Both tables end at a null pointer, name in one and text in the other. The totals are exact, so
// adding or removing a row means changing them here too.
TEST(DaiText, TablesAreCompleteAndFit)
{
    int prims = 0, errs = 0;
    std::set<std::pair<int, int>> seen;
    size_t longest_name = 0, longest_text = 0;
    for (const dai_reqprim_t *p = dai_reqprims; p->name; p++, prims++) {
        // insert reports false for a prim and type pair already seen, so two rows can't claim the
        // same request.
        EXPECT_TRUE(seen.insert({p->prim, p->type}).second) << p->name;
        longest_name = std::max(longest_name, strlen(p->name));
    }
    for (const dai_errtext_t *e = dai_reqerrs; e->text; e++, errs++) {
        EXPECT_EQ(e->ret, 0);
        longest_text = std::max(longest_text, strlen(e->text));
    }
    EXPECT_EQ(prims, 128);
    EXPECT_EQ(errs, 103);
    // The 2 is the ": " between name and text, and the 1 is the terminating NUL.
    EXPECT_LT(longest_name + 2 + longest_text + 1, (size_t)DAI_ERRTEXT_LEN);
}

// Several errnos may share one code, as the first three do with 201; 48, 0 and EPERM all give 207.
TEST(DaiText, ErrnoMap)
{
    struct {
        int err, code;
    } cases[] = {{ENOENT, 201},  {ENXIO, 201}, {ENODEV, 201}, {EACCES, 203}, {EINVAL, 206},
                 {ENOBUFS, 205}, {EBUSY, 202}, {48, 207},     {0, 207},      {EPERM, 207}};
    for (auto &c : cases)
        EXPECT_EQ(dai_syserr(c.err), c.code) << c.err;
}

// Captures what app_err prints by pointing descriptor 2 at a temporary file for the length of the
// call. At most 511 bytes are kept.
std::string app_err_text(int kind, int n, const void *s)
{
    // Text already buffered must go to the real stderr, or it would land in the capture.
    fflush(stderr);
    int saved = dup(2);
    FILE *tmp = tmpfile();
    dup2(fileno(tmp), 2);
    app_err(kind, n, s);
    // Must come before descriptor 2 is restored, or buffered output would miss the file.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    // The duplicated descriptor shares its file offset with tmp, so reading would otherwise start
    // at the end.
    rewind(tmp);
    char buf[512] = "";
    size_t len = fread(buf, 1, sizeof buf - 1, tmp);
    fclose(tmp);
    return std::string(buf, len);
}

// What s points to depends on kind: a request for 2, a string for the others that use it. Kind 21
// prints both versions in hex, so "17" shows as 11 and 0x10 as 10.
TEST(DaiText, AppErrMessages)
{
    progname = "rdlink";
    req_param_t r = {};
    r.prim = 0x12;
    r.type = 1;
    r.resp_status = 129;
    struct {
        int kind, n;
        const void *s;
        const char *out;
    } cases[] = {
        {1, 0xc9, nullptr, "\nrdlink: Dai_Open Error => 0xc9\n\n"},
        {2, 0, &r, "\nrdlink: Dai_Req Error => LES_ENABLE: LES already enabled\n\n"},
        {5, 3, "table", "\nrdlink: Dai_Kvmrd 3 Failure => table\n\n"},
        {7, 8, nullptr, "\nrdlink: Invalid Link Number => 8\n\n"},
        {17, 4, "LEC", "\nrdlink: Error Reading Table => LEC 4\n\n"},
        {19, 12, "ARP", "\nrdlink: Invalid ARP Table Entry => 12\n\n"},
        {21, 0x10, "17", "\nrdlink: Incompatible Versions: conf=11 appl=10\n\n"},
        {23, 0, "AutoSwitch", "\nrdlink: Error Reading Key => AutoSwitch\n\n"},
        {9, 0, nullptr, "\nrdlink: Error Opening File => \n\n"},
        {99, 0, nullptr, "\nrdlink: Unknown error => 0x63 (99)"},
    };
    for (auto &c : cases)
        EXPECT_EQ(app_err_text(c.kind, c.n, c.s), c.out) << c.kind;
}

} // namespace
