/*
 * lecs: the LECS of one adapter from its configuration section and the ELAN
 * table files of its LES sections (-e), stop (-d), state (-s) and the
 * interactive ELAN table editor (-i). Single-threaded; one run per process.
 */
#include "lecs_tool.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "cfgfile.h"
#include "dai_api.h"
#include "elantbl.h"
#include "kdump.h"
#include "lane_text.h"
#include "lecs.h"
#include "sect_req.h"

// Drives the LECS of one adapter: starts it from configuration, stops it, shows its state or edits
// its ELAN table. lecs_tool fills T from the options, reads the adapter's kernel record and runs
// one action; the helpers take adapter, file name and table copy from T. Changes go out as
// requests through lecs_req_fn, which must be set before a request is made, and results come back
// by reading kernel memory again. The editor rewrites table files from that fresh copy, so they
// follow what the module holds rather than what was typed.
int (*lecs_req_fn)(req_param_t *req) = nullptr;

namespace
{

// The section number doubles as the ELAN number: the clients in LES3's file are loaded into ELAN
// 3.
const int LES_SECTIONS = 16;

// The body directly follows the header, since lecs_req_fn is handed only the header's address.
struct lecs_buf {
    req_param_t h;
    lecs_req_t r;
};

struct tool {
    int adapter = 0, unit = 0;
    bool unit_given = false;
    int lan_type = -1, mfs3 = -1, mfs5 = -1; /* -1: from the file */
    const char *file = "/etc/atm/vrconf";
    lanmux_softc_t sc;
    unsigned long sc_addr = 0;
    // A copy that each read_table overwrites; pointers into it, such as find_entry's result, then
    // show the new contents.
    lecs_elan_t tbl[LECS_ELAN_ENTRIES];
    // Set by s, a, p and t once their arguments pass; d sends it unchanged, and it is 0 until one
    // of them has run.
    int last_elan = 0; /* header unit of LECS_DEL_ADDR */
};

tool T;

void usage()
{
    fprintf(stderr, "\nUsage:\n");
    fprintf(stderr, "      %s -e [-a adapter_number] [-l e|t] [-E 1|2|3] [-T 1|2|3] [-f file_name]\n", progname);
    fprintf(stderr, "      %s -d [-a adapter_number]\n", progname);
    fprintf(stderr, "      %s -s [-a adapter_number]\n", progname);
    fprintf(stderr, "      %s -i [-a adapter_number]\n\n", progname);
    fprintf(stderr, "\n");
}

/* a decimal option value in lo..hi, or false */
bool num(const char *s, int lo, int hi, int *out)
{
    char *end;
    long v = strtol(s, &end, 10);
    // *out is written only on success, so a refused -E or -T leaves the -1 in place. An empty
    // string and trailing text such as "3x" both fail.
    if (!*s || *end || v < lo || v > hi)
        return false;
    *out = static_cast<int>(v);
    return true;
}

// Clears the whole buffer, so it comes before any other field is set. The LAN type and frame sizes
// are defaults that start may overwrite from the section and then from the options. size is
// DAI_HDR_SIZE for requests without a body.
void req_init(lecs_buf &b, int type, int size)
{
    memset(&b, 0, sizeof b);
    b.h.prim = DAI_LECS_CFG;
    b.h.type = static_cast<uint16_t>(type);
    b.h.link = static_cast<uint8_t>(T.adapter);
    b.h.size = static_cast<uint16_t>(size);
    b.h.SzIO = static_cast<uint16_t>(size);
    b.h.resp_status = REQ_NOT_SERVICED;
    b.r.lan_type = 1;
    b.r.mfs_8023 = 1;
    b.r.mfs_8025 = 2;
}

/* 0 when the module answered 0 */
int client_req(int type, const uint8_t *esisel, int elan)
{
    lecs_buf b;
    req_init(b, type, LECS_REQ_SIZE);
    // The ELAN number travels twice, in the header's one-byte unit and in the body.
    b.h.unit = static_cast<uint8_t>(elan);
    memcpy(b.r.esisel, esisel, 7);
    b.r.elan = static_cast<uint32_t>(elan);
    return lecs_req_fn(&b.h);
}

/* the ElanTbl of LES section n: 1 found, 0 no key, -1 no section */
int elan_file(int n, char *out, int len)
{
    char path[SECT_PATHMAX];
    snprintf(path, sizeof path, "/Adapter%d/LES%d", T.adapter, n);
    SectHandle *h = OpenSection(T.file, path, SECT_READ);
    if (!h)
        return -1;
    out[0] = '\0';
    int r = ReadKey(h, "ElanTbl", out, T_ASCII, len);
    CloseSection(h);
    // A failed read and an empty value both count as no key, so callers need not tell them apart.
    return r == 0 && out[0] ? 1 : 0;
}

/* the first LES section other than n that names the same file, or -1 */
int shared_with(int n, const char *file)
{
    for (int m = 0; m < LES_SECTIONS; m++) {
        char other[128];
        // elan_file must come first, as it fills other. elantbl_same compares the files themselves
        // where both exist, so two spellings of one path still match.
        if (m != n && elan_file(m, other, sizeof other) == 1 && elantbl_same(file, other))
            return m;
    }
    return -1;
}

int read_softc() { return kd_softc(T.adapter, &T.sc, &T.sc_addr); }

/* the kernel's ELAN table into T.tbl; 0 or the exit status after a message */
int read_table()
{
    // Reads the adapter record again on each call, because both the state and the table's address
    // are taken from it.
    if (read_softc() != 0)
        return -1;
    if (T.sc.lecs.state == LECS_ST_DISABLED) {
        app_err(14, T.adapter, nullptr);
        return -1;
    }
    return kd_read(T.sc.lecs.elan_tbl, T.tbl, sizeof T.tbl, "LECS ELAN", T.adapter);
}

/* ---- -e ---- */

/* ELAN n's clients from its file: 0 loaded, 1 no such file, -1 a request failed */
int load_file(int n, const char *file)
{
    // Null also stands for a link or something other than a regular file, so these are passed over
    // like a missing one.
    FILE *f = elantbl_open(file);
    if (!f)
        return 1;
    char line[ELANTBL_LINEMAX + 1];
    int rc = 0;
    while (elantbl_getline(f, line)) {
        uint8_t es[7];
        int k = elantbl_parse(line, es);
        if (k == 0)
            continue;
        if (k < 0) {
            // A malformed line ends this file but leaves rc at 0: the clients before it stay
            // loaded and start goes on with the next section.
            app_err(10, 0, line);
            break;
        }
        if (client_req(LECS_SET_ADDR, es, n) != 0) {
            rc = -1;
            break;
        }
    }
    fclose(f);
    return rc;
}

// The order of requests is LECS_ENABLE, one LECS_SET_ADDR per client, then LECS_GO. A failed
// request ends the run at once, so LECS_GO is not sent after a failed load.
int start()
{
    char path[SECT_PATHMAX];
    snprintf(path, sizeof path, "/Adapter%d/LECS%d", T.adapter, 0);
    SectHandle *h = OpenSection(T.file, path, SECT_READ);
    if (!h) {
        app_err(22, 0, path);
        return 1;
    }
    int32_t enabled = 0;
    if (ReadKey(h, "Enabled", &enabled, T_INT, 4) != 0) {
        CloseSection(h);
        app_err(23, 0, "Enabled");
        return 1;
    }
    // Not enabled is no failure: a message, exit status 0 and no request.
    if (enabled == 0) {
        CloseSection(h);
        app_err(14, T.adapter, nullptr);
        return 0;
    }
    lecs_buf b;
    req_init(b, LECS_ENABLE, LECS_REQ_SIZE);
    int32_t unit = 0;
    // Runs after req_init, which would otherwise wipe what is read here, and before the options,
    // which take precedence over the section.
    lecs_req_read(h, &b.r, &unit);
    CloseSection(h);
    // unit_given is needed because -u 0 and no -u leave the same T.unit; only the first overrides
    // the section's value.
    b.r.elan = static_cast<uint32_t>(T.unit_given ? T.unit : unit);
    if (T.lan_type >= 0)
        b.r.lan_type = T.lan_type;
    if (T.mfs3 >= 0)
        b.r.mfs_8023 = T.mfs3;
    if (T.mfs5 >= 0)
        b.r.mfs_8025 = T.mfs5;
    if (lecs_req_fn(&b.h) != 0)
        return 1;

    // A name stays here once its file is loaded or found to be shared, and is emptied when the
    // file could not be opened; the loop below compares only names that are not empty.
    char files[LES_SECTIONS][128];
    bool warned[LES_SECTIONS] = {};
    for (int n = 0; n < LES_SECTIONS; n++) {
        files[n][0] = '\0';
        int k = elan_file(n, files[n], sizeof files[n]);
        if (k <= 0) /* no section (passed over, as vrconf does) or no table file */
            continue;
        // Finds the lowest earlier section with the same file. If LES2, LES5 and LES7 share one,
        // LES2 loads it, LES5 prints the warning and LES7 is skipped silently, because its search
        // also ends at 2.
        int first = -1;
        for (int m = 0; m < n && first < 0; m++)
            if (files[m][0] && elantbl_same(files[m], files[n]))
                first = m;
        if (first >= 0) { /* one warning per shared file */
            if (!warned[first])
                fprintf(stderr, "%s: %s is the ELAN table of LES%d too; loaded for LES%d only\n", progname, files[n],
                        first, first);
            warned[first] = true;
            continue;
        }
        int rc = load_file(n, files[n]);
        if (rc < 0)
            return -1;
        if (rc > 0) /* not loaded, so no later section shares it */
            files[n][0] = '\0';
    }
    // Sent as a bare header, after the files have been gone through.
    lecs_buf g;
    req_init(g, LECS_GO, DAI_HDR_SIZE);
    return lecs_req_fn(&g.h) == 0 ? 0 : 1;
}

/* ---- -s ---- */

int show()
{
    // Uses the record that lecs_tool has just read. A disabled LECS gets the status line alone.
    const lecs_t &l = T.sc.lecs;
    printf("LECS status: %s\n", le_lecsstate(static_cast<int>(l.state)));
    if (l.state != LECS_ST_DISABLED) {
        printf("     ATM address: %s\n", le_atmaddrstring(l.atm_addr));
        printf("     Default LAN type: %s\n", le_lantypestring(l.lan_type));
        printf("     Default 802.3 maximum frame size: %s\n", le_framesizestring(l.mfs_8023));
        printf("     Default 802.5 maximum frame size: %s\n", le_framesizestring(l.mfs_8025));
    }
    return 0;
}

/* ---- -i ---- */

/* Writes ELAN n's file from the kernel table: 0, or the exit status after a message. */
int rewrite(int n)
{
    char file[128];
    char path[SECT_PATHMAX];
    snprintf(path, sizeof path, "/Adapter%d/LES%d", T.adapter, n);
    int k = elan_file(n, file, sizeof file);
    if (k < 0) {
        app_err(22, 0, path);
        return 1;
    }
    if (k == 0) {
        app_err(23, 0, "ElanTbl");
        return 1;
    }
    // A shared file is left alone: writing it from ELAN n would drop the clients that the other
    // section relies on. This counts as success, so the editor goes on.
    int m = shared_with(n, file);
    if (m >= 0) {
        fprintf(stderr, "%s: %s is the ELAN table of LES%d too; not rewritten\n", progname, file, m);
        return 0;
    }
    // Reads the table again so that the file reflects the requests just made. It replaces T.tbl,
    // so no caller may be looping over the table at this point.
    if (read_table() != 0)
        return -1;
    // Sized for the whole table, so it holds even the case where each entry belongs to ELAN n.
    static uint8_t clients[LECS_ELAN_ENTRIES][7];
    int cnt = 0;
    // Temporary entries stay out of the file. With no permanent entry left the file is written
    // empty, and comment lines it had are not kept.
    for (const lecs_elan_t &e : T.tbl)
        if (e.kind == LECS_ELAN_PERMANENT && e.elan == n) {
            memcpy(clients[cnt], e.esi, 6);
            clients[cnt][6] = e.sel;
            cnt++;
        }
    if (elantbl_write(file, clients, cnt) != 0) {
        fprintf(stderr, "%s open failed\n", file);
        return -1;
    }
    return 0;
}

// Prints four entries to a line and the title only before the first. Five entries give a line
// break after the fourth and, as 5 % 4 is 1, a closing one; four need no closing one.
void list_kind(int n, int kind, const char *title)
{
    int cnt = 0;
    for (const lecs_elan_t &e : T.tbl) {
        if (e.kind != kind || e.elan != n)
            continue;
        if (cnt == 0)
            printf("%s", title);
        printf("    %02x%02x%02x%02x%02x%02x/%02x", e.esi[0], e.esi[1], e.esi[2], e.esi[3], e.esi[4], e.esi[5], e.sel);
        if (++cnt % 4 == 0)
            printf("\n");
    }
    if (cnt % 4)
        printf("\n");
}

void menu()
{
    printf("     s       Display entries of an ELAN\n");
    printf("     d       Delete an entry\n");
    printf("     a       Add an entry to an ELAN\n");
    printf("     p       Reassign permanent entries\n");
    printf("     t       Assign temporary entries\n");
    printf("     q       Quit\n");
}

// Returns a pointer into T.tbl, so what is needed from it must be copied before the next
// read_table. Free slots do not match, whatever address they hold.
const lecs_elan_t *find_entry(const uint8_t *es)
{
    for (const lecs_elan_t &e : T.tbl)
        if (e.kind != LECS_ELAN_FREE && memcmp(e.esi, es, 6) == 0 && e.sel == es[6])
            return &e;
    return nullptr;
}

/* a command's ESI/selector argument: the file's form without comments; "Invalid esisel" when it is not */
bool esisel_arg(const char *s, uint8_t *es)
{
    if (s[0] != '#' && elantbl_parse(s, es) == 1)
        return true;
    fprintf(stderr, "Invalid esisel\n");
    return false;
}

/* n arguments of a command by fmt (bounded widths); the menu when they are missing */
bool args(const char *line, int n, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // vsscanf returns the number of values stored, or EOF for a blank rest of line, so "p 3" gives
    // 1 where 2 are wanted and brings up the menu.
    int got = vsscanf(line, fmt, ap);
    va_end(ap);
    if (got == n)
        return true;
    menu();
    return false;
}

/* p and t: every entry of one kind in ELAN from moves to ELAN to (-1: deleted).
 * The files are rewritten for what was done, also when a request fails. */
int move(int kind, int from, int to)
{
    int rc = 0;
    for (const lecs_elan_t &e : T.tbl) {
        if (e.kind != kind || e.elan != from)
            continue;
        uint8_t es[7];
        memcpy(es, e.esi, 6);
        es[6] = e.sel;
        // Deletes before it adds, so when the second request fails the client is already out of
        // its old ELAN. With to at -1 the second request is skipped.
        if (client_req(LECS_DEL_ADDR, es, T.last_elan) != 0 || (to >= 0 && client_req(LECS_SET_ADDR, es, to) != 0)) {
            rc = -1;
            break;
        }
    }
    // Has to wait until the loop is over, because rewrite refills the T.tbl being walked. The
    // target's file is written only if the source's went well.
    int w = rewrite(from);
    if (w == 0 && to >= 0)
        w = rewrite(to);
    // A failed request outranks the result of the rewriting.
    return rc ? rc : w;
}

/* one editor command; 0 goes on, else the exit status (256: quit with 0) */
int command(const char *line)
{
    while (*line == ' ' || *line == '\t')
        line++;
    if (*line == '\0' || *line == '\n')
        return 0;
    char cmd = *line++;
    // Unknown letters are turned away before the kernel is read, so a typing error costs only the
    // menu.
    if (cmd != 's' && cmd != 'd' && cmd != 'a' && cmd != 'p' && cmd != 't' && cmd != 'q') {
        menu();
        return 0;
    }
    if (cmd == 'q')
        return 256;
    // Gives the command the kernel's current table, including changes made since the previous
    // command.
    if (int r = read_table())
        return r;
    // One byte more than the %31s that fills it.
    char word[32];
    int a = 0, b = 0;
    switch (cmd) {
    case 's':
        if (!args(line, 1, "%6d", &a))
            return 0;
        if (a < 0 || a >= LECS_ELANS) {
            printf("Invalid ELAN number 0x%x\n", static_cast<unsigned>(a));
            return 0;
        }
        T.last_elan = a;
        list_kind(a, LECS_ELAN_PERMANENT, "Permanent entries:\n");
        list_kind(a, LECS_ELAN_TEMPORARY, "Temporary entries:\n");
        return 0;
    case 'd': {
        uint8_t es[7];
        if (!args(line, 1, "%31s", word) || !esisel_arg(word, es))
            return 0;
        const lecs_elan_t *e = find_entry(es);
        if (!e) {
            printf("Entry not found\n");
            return 0;
        }
        // Saved before rewrite, which overwrites the table that e points into.
        int elan = e->elan;
        if (client_req(LECS_DEL_ADDR, es, T.last_elan) != 0)
            return -1;
        return rewrite(elan);
    }
    case 'a': {
        uint8_t es[7];
        if (!args(line, 2, "%31s %6d", word, &a) || !esisel_arg(word, es))
            return 0;
        if (a < 0 || a >= LECS_ELANS) {
            fprintf(stderr, "Invalid unit\n");
            return 0;
        }
        const lecs_elan_t *e = find_entry(es);
        // Remembers where the client was listed before the request. Adding a client of ELAN 2 to
        // ELAN 5 rewrites the file of 5 and then that of 2; -1 means it was new.
        int old = e ? e->elan : -1;
        T.last_elan = a;
        if (client_req(LECS_SET_ADDR, es, a) != 0)
            return -1;
        int r = rewrite(a);
        if (r == 0 && old >= 0 && old != a)
            r = rewrite(old);
        return r;
    }
    default: /* p, t */
        if (!args(line, 2, "%6d %6d", &a, &b))
            return 0;
        if (a < 0 || a >= LECS_ELANS) {
            fprintf(stderr, "Invalid source unit\n");
            return 0;
        }
        // The target may be -1, which makes move delete the entries instead of moving them.
        if (b < -1 || b >= LECS_ELANS) {
            fprintf(stderr, "Invalid target unit\n");
            return 0;
        }
        T.last_elan = a;
        return move(cmd == 'p' ? LECS_ELAN_PERMANENT : LECS_ELAN_TEMPORARY, a, b);
    }
}

int editor()
{
    // Makes a disabled LECS or an unreadable table end the run before the first prompt.
    if (int r = read_table())
        return r;
    char line[256];
    for (;;) {
        printf("Cmd: ");
        fflush(stdout);
        if (!fgets(line, sizeof line, stdin))
            return 0;
        size_t len = strlen(line);
        /* the rest of an overlong line is not a command of its own */
        if (len && line[len - 1] != '\n') {
            int c;
            // Without this, fgets would return the tail of a long line next and command would take
            // its first letter as a command.
            while ((c = getchar()) != EOF && c != '\n')
                ;
        }
        int r = command(line);
        fflush(stdout);
        if (r == 256)
            return 0;
        // A nonzero result ends the session, even when the request itself went through: adding to
        // an ELAN whose section has no ElanTbl ends with 1.
        if (r)
            return r;
    }
}

} // namespace

int lecs_tool(int argc, char **argv)
{
    // Resets options, table copy and last_elan, so nothing carries over from an earlier call in
    // the same process.
    T = tool{};
    const char *slash = strrchr(argv[0], '/');
    progname = slash ? slash + 1 : argv[0];
    char action = 0;
    bool bad = false;
    int c;
    optind = 0;
    opterr = 0;
    while ((c = getopt(argc, argv, "iedsa:u:l:E:T:f:V")) != -1) {
        switch (c) {
        case 'i':
        case 'e':
        case 'd':
        case 's':
            // A second action letter is an error, even the same one twice, because action is
            // already set.
            bad = bad || action;
            action = static_cast<char>(c);
            break;
        case 'a':
            if (!num(optarg, -2147483647, 2147483647, &T.adapter))
                bad = true;
            break;
        case 'u':
            if (!num(optarg, -2147483647, 2147483647, &T.unit))
                bad = true;
            T.unit_given = true;
            break;
        case 'l':
            if (strcmp(optarg, "e") == 0)
                T.lan_type = 1;
            else if (strcmp(optarg, "t") == 0)
                T.lan_type = 2;
            else
                bad = true;
            break;
        case 'E':
            bad = bad || !num(optarg, 1, 3, &T.mfs3);
            break;
        case 'T':
            bad = bad || !num(optarg, 1, 3, &T.mfs5);
            break;
        case 'f':
            T.file = optarg;
            break;
        case 'V':
            dV = 1;
            break;
        default:
            bad = true;
            break;
        }
    }
    if (bad || !action || optind < argc) {
        usage();
        return -1;
    }
    if (T.adapter < 0 || T.adapter > 7) {
        app_err(7, T.adapter, nullptr);
        return -1;
    }
    // Only unit 0 is accepted; the wide range given to num lets other integers reach this message
    // instead of the usage text.
    if (T.unit != 0) {
        app_err(8, T.unit, nullptr);
        return -1;
    }
    // Fills T.sc for show and stops each action early when the adapter's record cannot be read.
    if (read_softc() != 0)
        return -1;
    switch (action) {
    case 'e':
        return start();
    case 'd': {
        lecs_buf b;
        req_init(b, LECS_DISABLE, DAI_HDR_SIZE);
        return lecs_req_fn(&b.h) == 0 ? 0 : 1;
    }
    case 's':
        return show();
    default:
        return editor();
    }
}
