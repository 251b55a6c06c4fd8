/*
 * rdlink: reads each adapter's RedundantLink section and the board state,
 * then prints the pair table, switches a link or sets automatic switch-back.
 * Single-threaded; the adapter records live for one run.
 */
#include "rdlink.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "cfgfile.h"
#include "dai_api.h"
#include "sysroot.h"
#include "vrconf_vocab.h"

// Turns one command line into a printed table, a link switch or a changed auto-switch flag. rdlink
// checks the options, then read_sections and read_board_state fill the shared adp records that the
// three actions work from. That order matters, since link status is requested just for adapters
// whose section was found. Requests go through rd_req, which starts out null and must be set
// before rdlink is called.
int (*rd_req)(req_param_t *req) = nullptr;

namespace
{

// Sizes the adapter table and bounds the -a argument, so valid adapter numbers run from 0 to 7.
const int NADP = 8;

// sect, primary, backup and autoswitch come from the configuration file; present, state, partner
// and mac come from the board. An adapter without a section, or not present, keeps state 0 and
// partner -1, so check sect and present before trusting either.
struct rd_adapter {
    bool sect;    /* has a RedundantLink section */
    bool present; /* adapter driver linked and configured */
    int primary;  /* 1 primary, 0 backup */
    int backup;   /* backup adapter of a primary */
    int autoswitch;
    int state;   /* link status: 0 active, 1 inactive/available, other down */
    int partner; /* -1 none, -2 backup not compatible */
    unsigned char mac[6];
};

// Lives as long as the process, so read_sections resets the records at the start of a run;
// otherwise one run could see the values of the run before.
rd_adapter adp[NADP];

void rd_usage() { fprintf(stderr, "\nUsage: %s [-a adapter_number { -cy | -cn | -s } ] [-f file_name]\n\n", progname); }

/* 0, or the exit status after a message. */
int read_sections(const char *file)
{
    for (int i = 0; i < NADP; i++) {
        char path[64];
        snprintf(path, sizeof path, "/Adapter%d/RedundantLink%d", i, 0);
        rd_adapter &a = adp[i];
        // The reset comes before the section is opened, so a missing section leaves a defined
        // record: no section, primary, no partner.
        a = rd_adapter{};
        a.primary = 1;
        a.partner = -1;
        // A null handle counts as an adapter without a redundant link and is not an error.
        SectHandle *h = OpenSection(file, path, SECT_READ);
        if (h == nullptr)
            continue;
        a.sect = true;
        int32_t v = 0;
        // RLPrimary decides whether the other two keys are required. Without it the adapter is a
        // primary with backup 0, meaning none; with it, even as 0 for a backup, a missing RLBackup
        // or RLAutoSwitch ends the run.
        if (ReadKey(h, "RLPrimary", &v, T_INT, 4) >= 0) {
            a.primary = v;
            v = 0;
            if (ReadKey(h, "RLBackup", &v, T_INT, 4) < 0) {
                CloseSection(h);
                app_err(23, 0, "Secondary");
                return -1;
            }
            a.backup = v;
            v = 0;
            if (ReadKey(h, "RLAutoSwitch", &v, T_INT, 4) < 0) {
                CloseSection(h);
                app_err(23, 0, "AutoSwitch");
                return -1;
            }
            a.autoswitch = v;
        }
        CloseSection(h);
    }
    return 0;
}

// Clears the whole message first, so call it before writing a payload. The size given covers
// header and payload. The preset status stays in place if nothing fills in a reply.
void header(unsigned char *buf, int prim, int type, int link, int size, int szio)
{
    memset(buf, 0, (size_t)size);
    req_param_t *r = reinterpret_cast<req_param_t *>(buf);
    r->prim = (uint16_t)prim;
    r->type = (uint16_t)type;
    r->link = (uint8_t)link;
    r->size = (uint16_t)size;
    r->SzIO = (uint16_t)szio;
    r->resp_status = REQ_NOT_SERVICED;
}

int read_board_state()
{
    // One buffer serves three kinds of request, so it must have the size of the largest. The
    // alignment is needed because it is accessed as a req_param_t.
    alignas(4) unsigned char buf[GET_BRDS_MACADDR_SIZE];
    header(buf, DAI_BRD_INFO, GET_BRDS_STATE, 0, GET_BRDS_STATE_SIZE, 0);
    if (rd_req(reinterpret_cast<req_param_t *>(buf)) != 0)
        return -1;
    brds_state_t st;
    memcpy(&st, buf + DAI_HDR_SIZE, sizeof st);
    // Bit i of the mask stands for adapter i: 0x1f marks adapters 0 to 4 as present.
    for (int i = 0; i < NADP; i++)
        adp[i].present = (st.mask >> i) & 1;

    for (int i = 0; i < NADP; i++) {
        if (!adp[i].sect || !adp[i].present)
            continue;
        header(buf, DAI_BRD_INFO, GET_RDLINK_STATUS, i, RDLINK_STATUS_SIZE, RDLINK_STATUS_SIZE);
        if (rd_req(reinterpret_cast<req_param_t *>(buf)) != 0)
            return -1;
        rdlink_status_t rs;
        memcpy(&rs, buf + DAI_HDR_SIZE, sizeof rs);
        adp[i].state = rs.state;
        adp[i].partner = rs.partner;
    }

    header(buf, DAI_BRD_INFO, GET_BRDS_MACADDR, 0, GET_BRDS_MACADDR_SIZE, GET_BRDS_MACADDR_SIZE);
    // The first byte of an entry is the adapter number plus one, and the reply puts the MAC behind
    // it. That is why the copy below starts one byte into the entry.
    for (int i = 0; i < NADP; i++)
        buf[DAI_HDR_SIZE + DAI_MACENTRY_SIZE * i] = (unsigned char)(i + 1);
    if (rd_req(reinterpret_cast<req_param_t *>(buf)) != 0)
        return -1;
    for (int i = 0; i < NADP; i++)
        memcpy(adp[i].mac, buf + DAI_HDR_SIZE + DAI_MACENTRY_SIZE * i + 1, 6);
    return 0;
}

// Guards table indexes taken from the file or the board; it rejects the markers -1 and -2 as well
// as 8 and above.
bool in_range(int n) { return n >= 0 && n < NADP; }

// Adapter 0 cannot be a backup, because 0 is also the value of a record whose RLBackup was never
// read.
bool has_backup(const rd_adapter &a) { return a.backup > 0 && in_range(a.backup); }

void print_mac(const unsigned char *m)
{
    printf("   %02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
}

// Incompatible pairs are collected while the rows print and reported after the table, so the rows
// stay together. An adapter adds at most one entry, so warn cannot overflow.
int print_table()
{
    int warn[NADP], nwarn = 0;
    printf("\n");
    printf("Phys   Primary    Data      Mac Address        Status      Switch\n");
    printf("Link   -Backup    Link                                     Mode\n");
    printf("----   --------   ----   -----------------   ----------   --------\n");
    for (int i = 0; i < NADP; i++) {
        const rd_adapter &a = adp[i];
        if (!a.sect || !a.present)
            continue;
        printf(" %2d ", i);
        if (a.primary && a.backup > 0) {
            if (a.partner == -2) {
                printf(" *");
                warn[nwarn++] = i;
            } else {
                printf("  ");
            }
            printf("  P  B=%-2d", a.backup);
        } else if (a.primary) {
            printf("    P      ");
        } else {
            printf("    B      ");
        }
        // Shows whose data the adapter carries: a primary its own number while active, a backup
        // its partner's. The blank format ignores the extra argument, which printf permits.
        if (a.primary)
            printf(a.state == 0 ? "    %2d " : "       ", i);
        else if (a.partner == -1)
            printf("       ");
        else
            printf("    %2d ", a.partner);
        // The MAC follows the data link: backup 1 with partner 0 prints the MAC of adapter 0,
        // while a primary with a partner gets blanks of the same width.
        if (a.primary && a.partner == -1)
            print_mac(a.mac);
        else if (!a.primary && in_range(a.partner))
            print_mac(adp[a.partner].mac);
        else
            printf("                    ");
        if (a.state == 0)
            printf("    Active   ");
        else if (a.state == 1)
            printf(a.primary ? "    Inactive" : "    Available");
        else
            printf("    Down     ");
        if (a.primary)
            printf(a.autoswitch ? "    Auto" : "    Manual");
        printf("\n");
    }
    for (int w = 0; w < nwarn; w++) {
        printf("\n");
        printf("WARNING:  Adapter %d  is not ", adp[warn[w]].backup);
        printf("a compatible backup for Adapter %d\n", warn[w]);
    }
    return 0;
}

int rd_error(const char *what)
{
    fprintf(stderr, "\n%s: Error - %s\n\n", progname, what);
    return 1;
}

// Works in both directions. n must already be in range, as rdlink ensures. The request carries n
// alone; the target worked out here is used for checks and the final message.
int do_switch(int n)
{
    const rd_adapter &a = adp[n];
    if (!a.sect || !a.present)
        return rd_error("Invalid adapter");
    int to;
    if (a.primary) {
        if (!has_backup(a))
            return rd_error("No secondary specified for primary adapter");
        const rd_adapter &b = adp[a.backup];
        // A secondary that is active for another primary is refused: with n 0, partner 5 fails,
        // while partner 0 passes.
        if (b.state == 0 && b.partner != n)
            return rd_error("Secondary adapter not available");
        to = a.backup;
    } else {
        if (a.partner == -1)
            return rd_error("Secondary adapter not backing up any primary");
        to = a.partner;
    }
    alignas(4) unsigned char buf[DAI_HDR_SIZE];
    header(buf, DAI_BRD_CFG, RDLINK_SWITCH, n, DAI_HDR_SIZE, 0);
    if (rd_req(reinterpret_cast<req_param_t *>(buf)) != 0)
        return -1;
    printf("\nSuccessfully switched from adapter %d to adapter %d\n\n", n, to);
    return 0;
}

// Changes the running module first and the file second. A refused request does not stop the file
// update, so status 0 means that the file was written.
int set_auto(int n, int flag, const char *file)
{
    const rd_adapter &a = adp[n];
    if (!a.sect || !a.present)
        return rd_error("Invalid adapter");
    if (!a.primary)
        return rd_error("can only set auto_switch flag on primary");
    if (atm_root_trusted(progname, 0) != 0)
        return 1;
    alignas(4) unsigned char buf[SET_RDLINK_SIZE];
    header(buf, DAI_BRD_CFG, SET_RDLINK, n, SET_RDLINK_SIZE, 0);
    // The backup field gets the partner reported by the board, not RLBackup from the file.
    rdlink_req_t rq = {(uint32_t)a.primary, a.partner, (uint32_t)flag};
    memcpy(buf + DAI_HDR_SIZE, &rq, sizeof rq);
    (void)rd_req(reinterpret_cast<req_param_t *>(buf)); /* reported; the file is still updated */

    char path[64];
    snprintf(path, sizeof path, "/Adapter%d/RedundantLink%d", n, 0);
    SectHandle *h = OpenSection(file, path, SECT_RDWR);
    if (h == nullptr) {
        fprintf(stderr, "\n%s: Error - Opening Section %s", progname, path);
        fprintf(stderr, " in vrconf file: %s\n\n", file);
        return 1;
    }
    const char *text = flag ? "1" : "0";
    // The length 2 covers the digit and its terminating zero.
    if (WriteKey(h, "RLAutoSwitch", text, T_ASCII, 2) != 0) {
        CloseSection(h);
        fprintf(stderr, "WriteKey Failed for RLAutoSwitch\n");
        return 1;
    }
    // Unlike the closes after reading, this result is checked: a failure here is reported as a
    // failed write.
    if (CloseSection(h) != 0) {
        fprintf(stderr, "WriteKey Failed for RLAutoSwitch\n");
        return 1;
    }
    return 0;
}

} // namespace

int rdlink(int argc, char **argv)
{
    const char *slash = strrchr(argv[0], '/');
    progname = slash ? slash + 1 : argv[0];
    const char *file = VRCONF_FILE;
    const char *aarg = nullptr, *carg = nullptr;
    bool sw = false, bad = false;
    int c;
    optind = 0; /* full getopt reset: the tests run several command lines */
    opterr = 0; /* an unknown option gets the usage text only */
    while ((c = getopt(argc, argv, "a:c:f:s")) != -1) {
        switch (c) {
        case 'a':
            aarg = optarg;
            break;
        case 'c':
            carg = optarg;
            break;
        case 'f':
            file = optarg;
            break;
        case 's':
            sw = true;
            break;
        default:
            bad = true;
            break;
        }
    }
    // -a needs exactly one of -c and -s, and neither is accepted without -a. -f goes with all
    // forms, and leftover operands are refused.
    if (bad || optind < argc || (aarg && !carg && !sw) || (aarg && carg && sw) || (!aarg && (carg || sw))) {
        rd_usage();
        return -1;
    }
    int n = 0;
    if (aarg) {
        char *end;
        long v = strtol(aarg, &end, 10);
        // The whole argument must be a number: an empty text, 1x, -1 and 8 all give -1 here.
        n = (*aarg && *end == '\0' && v >= 0 && v < NADP) ? (int)v : -1;
        if (n < 0) {
            app_err(7, (int)v, nullptr);
            return -1;
        }
    }
    if (read_sections(file) != 0)
        return -1;
    if (read_board_state() != 0)
        return -1;
    if (!aarg)
        return print_table();
    if (sw)
        return do_switch(n);
    // Just the first letter counts: yes and Y switch the flag on, while no and x switch it off.
    return set_auto(n, carg[0] == 'y' || carg[0] == 'Y', file);
}
