/*
 * vrinit: writes the configuration file from factory defaults, builds it
 * interactively section by section, or sets one key from the command line.
 * Single-threaded; the key tables below are the working values of the run.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cfgfile.h"
#include "sysroot.h"
#include "vrconf_vocab.h"

namespace
{

// One row of a section's key table. The key and desc pointers are borrowed from the vocabulary,
// while value is a private copy so that it can be edited.
struct vr_key {
    const char *key; /* null ends the table */
    char value[128]; /* factory default, overwritten by interactive edits */
    const char *desc;
};

// One section type in the tree. cnt points at a shared counter, so a command line option or an
// interactive answer changes the table's count directly. All instances of a section share the one
// keys table.
struct vr_sect {
    const char *name; /* null ends the table */
    int max;
    int *cnt;
    vr_key *keys;
    vr_sect *sub;
};

// These counts apply when neither an option nor an answer replaces them. A nested count holds per
// parent: two adapters with lec_cnt 4 give eight LEC sections.
int vr_cnt = 1, glbl_cnt = 1, adp_cnt = 8, rl_cnt = 1, sig_cnt = 1, q2931_cnt = 1, qsaal_cnt = 1, ilmi_cnt = 1,
    lec_cnt = 16, ipa_cnt = 1, les_cnt = 16, lecs_cnt = 1;

// Includes the terminating row, so a table holds at most 39 keys.
const int KMAX = 40;
vr_key vr_k[KMAX], glbl_k[KMAX], adp_k[KMAX], rdlink_k[KMAX], sig_k[KMAX], q2931_k[KMAX], qsaal_k[KMAX], ilmi_k[KMAX],
    lec_k[KMAX], ipa_k[KMAX], les_k[KMAX], lecs_k[KMAX];

// Row order matters here and in the two tables below: load_vocab pairs rows with the vocabulary by
// position and does not compare names.
vr_sect sig_s[] = {
    {"Q2931Section", 1, &q2931_cnt, q2931_k, nullptr},
    {"QSaalSection", 1, &qsaal_cnt, qsaal_k, nullptr},
    {"IlmiSection", 1, &ilmi_cnt, ilmi_k, nullptr},
    {nullptr, 0, nullptr, nullptr, nullptr},
};
vr_sect adp_s[] = {
    {"RedundantLink", 1, &rl_cnt, rdlink_k, nullptr},
    {"Signalling", 1, &sig_cnt, sig_k, sig_s},
    {"LEC", 16, &lec_cnt, lec_k, nullptr},
    {"IP1577", 1, &ipa_cnt, ipa_k, nullptr},
    {"LES", 16, &les_cnt, les_k, nullptr},
    {"LECS", 1, &lecs_cnt, lecs_k, nullptr},
    {nullptr, 0, nullptr, nullptr, nullptr},
};
vr_sect sects[] = {
    {"Vorantis", 1, &vr_cnt, vr_k, nullptr},
    {"GlobalSigParams", 1, &glbl_cnt, glbl_k, nullptr},
    {"Adapter", 8, &adp_cnt, adp_k, adp_s},
    {nullptr, 0, nullptr, nullptr, nullptr},
};

char cfn[128] = VRCONF_FILE;
// Holds the mkstemp template first, then the real name that the later rename or unlink needs.
char tfn[256];
// Stays null under -x, when wrt2file sends everything to stdout.
FILE *tfd;
// Path of the section being edited, such as "/Adapter0/LEC3"; setup extends and shortens it as it
// recurses.
char sectname[128];
bool optd, optm, opti, optx, opth;
// optas has two meanings: the section name with -m, otherwise the number of LES sections. It stays
// text until all options are read, because -m may follow -s.
const char *optas, *optak, *optav;

/* Fills the working key tables with the generated keys of the vocabulary. */
void load_vocab(vr_sect *tbl, const VocabSect *voc)
{
    // Both arrays advance together and only tbl is tested for its end, so the vocabulary needs a
    // matching entry for every row.
    for (; tbl->name; tbl++, voc++) {
        int n = 0;
        for (const VocabKey *k = voc->keys; k->key && n < KMAX - 1; k++) {
            // Keys not marked as written are left out of the working table, so they are neither
            // shown for editing nor put in the file.
            if (!k->written)
                continue;
            tbl->keys[n].key = k->key;
            snprintf(tbl->keys[n].value, sizeof tbl->keys[n].value, "%s", k->dflt);
            tbl->keys[n].desc = k->desc;
            n++;
        }
        tbl->keys[n].key = nullptr;
        if (tbl->sub)
            load_vocab(tbl->sub, voc->sub);
    }
}

void usage()
{
    static const char *const text[] = {
        "",
        "syntax:",
        "         vrinit -m -s section -k key -v value",
        "         vrinit -d [-a adapters] [-l LECs] [-s LESs] [-c LECSs] [-r CLIPs]",
        "  desc:",
        "         This utility provides for the initialization and/or modification",
        "         of the ATM configuration file (default: /etc/atm/vrconf). It can",
        "         build a complete or partial file from factory defaults, or allow",
        "         the user to build the file interactively. It also provides for",
        "         modifying a single section/key/value from the command line.",
        "option:",
        "        -f filename   : configuration filename",
        "        -m            : modify section/key/value",
        "        -d            : generate factory default file",
        "        -i            : interactive mode",
        "        -x            : output to stdout only",
        "        -h            : help/usage",
        "",
        "        When using -m option:",
        "        -s section    : section name",
        "        -k key        : key name to modify",
        "        -v value      : value to set",
        "",
        "        When using -d or -i options:",
        "        -a number     : number of Adapter sections",
        "        -l number     : number of LEC sections",
        "        -s number     : number of LES sections",
        "        -c number     : number of LECS sections",
        "        -r number     : number of CLIP sections",
        "",
    };
    for (const char *l : text)
        printf("%s\n", l);
}

int wrt2file(const char *text)
{
    if (optx) {
        fputs(text, stdout);
        return 0;
    }
    if (tfd == nullptr || fputs(text, tfd) < 0)
        return -1;
    return 0;
}

/* One line of an answer, without its line end; false at the end of input. */
bool read_answer(char *buf, size_t len)
{
    // Prompts end without a newline, so they must be flushed before the program waits for input.
    fflush(stdout);
    if (fgets(buf, (int)len, stdin) == nullptr) {
        // An empty answer lets callers that ignore the result, such as yorn, treat end of input
        // like a bare Enter.
        buf[0] = '\0';
        return false;
    }
    size_t n = strlen(buf);
    if (n > 0 && buf[n - 1] == '\n')
        buf[--n] = '\0';
    else if (n == len - 1) {
        /* longer than the field: the rest of the line is dropped */
        int c;
        // A full buffer without a newline means input is left over: with 128 bytes, 127 characters
        // were read. Unless drained, the remainder would answer the next prompt.
        while ((c = getchar()) != EOF && c != '\n') {
        }
    }
    return true;
}

// Only "y" or "Y" counts as yes; an empty answer or end of input means no.
bool yorn()
{
    char ans[128];
    read_answer(ans, sizeof ans);
    return strcasecmp(ans, "y") == 0;
}

// Writes one line per key, indented one tab deeper than its section header, with the equals signs
// lined up at column 32 by counting 8-column tab stops.
int new_keys(const vr_key *keys, int depth)
{
    for (const vr_key *k = keys; k->key; k++) {
        char line[512];
        size_t n = 0;
        int col = 0;
        for (int i = 0; i <= depth; i++, col += 8)
            line[n++] = '\t';
        n += snprintf(line + n, sizeof line - n, "%s", k->key);
        col += (int)strlen(k->key);
        // At depth 0 a 10-character key ends at column 18; one tab moves to 24 and a second to 32.
        // The body runs at least once, so a key already past column 32 is still separated from its
        // value.
        do {
            line[n++] = '\t';
            col = (col / 8 + 1) * 8;
        } while (col < 32);
        snprintf(line + n, sizeof line - n, "= %s\n", k->value);
        if (wrt2file(line) != 0)
            return 1;
    }
    return 0;
}

int tabs_line(int depth, const char *text)
{
    char line[256];
    int n = 0;
    // The cap of 64 tabs leaves at least 192 bytes of the line for the text.
    for (int i = 0; i < depth && n < 64; i++)
        line[n++] = '\t';
    snprintf(line + n, sizeof line - n, "%s", text);
    return wrt2file(line);
}

// Writes the tree depth first without asking anything: header, keys, subsections, closing bracket.
// A zero count writes nothing for that section. A failure at any depth stops the whole walk, and
// main then discards the temporary file.
int new_sect(vr_sect *tbl, int depth)
{
    for (vr_sect *s = tbl; s->name; s++) {
        // Tested before any instance of this section is written; with -a 9 the Adapter row fails
        // against its maximum of 8.
        if (*s->cnt > s->max) {
            printf("%s count %d exceeds max %d\n", s->name, *s->cnt, s->max);
            return 1;
        }
        for (int i = 0; i < *s->cnt; i++) {
            char hdr[160];
            // The bracket stays open on purpose: the keys and subsections follow inside it, and a
            // separate "]" line ends the section.
            snprintf(hdr, sizeof hdr, "[%s=%d\n", s->name, i);
            if (tabs_line(depth, hdr) != 0 || new_keys(s->keys, depth) != 0)
                return 1;
            if (s->sub && new_sect(s->sub, depth + 1) != 0)
                return 1;
            if (tabs_line(depth, "]\n") != 0)
                return 1;
        }
    }
    return 0;
}

void key_dump(const vr_key *keys)
{
    printf("\n");
    for (const vr_key *k = keys; k->key; k++) {
        int kl = (int)strlen(k->key), vl = (int)strlen(k->value);
        // Values start at column 20 and descriptions at 48: a 10-character key and 5-character
        // value get 10 and 23 spaces. Padding stops at zero because printf takes a negative width
        // as left-justified and would still pad.
        int pad1 = kl < 20 ? 20 - kl : 0;
        int pad2 = kl + pad1 + vl < 48 ? 48 - (kl + pad1 + vl) : 0;
        printf("%s%*s%s%*s%s\n", k->key, pad1, "", k->value, pad2, "", k->desc);
    }
}

// Edits the shared table in place, so the values entered for one instance become the defaults
// shown for the next. A bare Enter keeps the current value.
void set_keys(vr_key *keys)
{
    printf("\n");
    for (vr_key *k = keys; k->key; k++) {
        char ans[128];
        printf("%s => ", k->key);
        if (read_answer(ans, sizeof ans) && ans[0])
            snprintf(k->value, sizeof k->value, "%s", ans);
    }
    key_dump(keys);
}

// Interactive counterpart of new_sect. Each section is written as soon as it has been edited,
// before the user is asked whether to save; under -i that later answer decides whether the
// temporary file replaces the configuration.
int setup(vr_sect *tbl, int depth)
{
    for (vr_sect *s = tbl; s->name; s++) {
        char ans[128];
        printf("\n%s\nSUB-SECTION: %s\nENTER Count: (max=%d) [%d] => ",
               "========================================", s->name, s->max, *s->cnt);
        if (read_answer(ans, sizeof ans) && ans[0]) {
            char *end;
            long v = strtol(ans, &end, 10);
            // Trailing text or a number above the maximum leaves the count unchanged. An accepted
            // count stays in the shared counter and is offered again under the next parent.
            if (*end == '\0' && v <= s->max)
                *s->cnt = (int)v;
        }
        printf("----------------------------------------\n");
        for (int i = 0; i < *s->cnt; i++) {
            // Remembers the parent's path length so the path can be cut back after this instance:
            // "/Adapter0" gives 9, and "/Adapter0/LEC3" is later shortened to those 9 characters.
            size_t cut = strlen(sectname);
            snprintf(sectname + cut, sizeof sectname - cut, "/%s%d", s->name, i);
            printf("\nSECTION: %s\n", sectname);
            key_dump(s->keys);
            printf("\nEdit keys (y/n)? [n] ");
            if (yorn())
                set_keys(s->keys);
            char hdr[160];
            snprintf(hdr, sizeof hdr, "[%s=%d\n", s->name, i);
            if (tabs_line(depth, hdr) != 0 || new_keys(s->keys, depth) != 0)
                return 1;
            if (s->sub && setup(s->sub, depth + 1) != 0)
                return 1;
            if (tabs_line(depth, "]\n") != 0)
                return 1;
            sectname[cut] = '\0';
        }
    }
    return 0;
}

// Changes one key through the section library, without the temporary file or the key tables. The
// three null checks cover options left off the command line.
int modify(const char *file, const char *section, const char *key, const char *value)
{
    if (section == nullptr) {
        fprintf(stderr, "No Section specified for modify\n");
        return 1;
    }
    if (key == nullptr) {
        fprintf(stderr, "No Key Specified for modify\n");
        return 1;
    }
    if (value == nullptr) {
        fprintf(stderr, "No Value Specified for modify\n");
        return 1;
    }
    SectHandle *h = OpenSection(file, section, SECT_RDWR);
    if (h == nullptr) {
        fprintf(stderr, "OpenSection Failed for %s\n", section);
        return 1;
    }
    int rc = 0;
    // The length includes the terminating null, so "abc" is passed as 4.
    if (WriteKey(h, key, value, T_ASCII, (int)strlen(value) + 1) != 0) {
        fprintf(stderr, "WriteKey Failed for key=%s val=%s\n", key, value);
        rc = 1;
    }
    // The section is closed even after a failed write, and a failed close also makes the command
    // fail.
    if (CloseSection(h) != 0)
        rc = 1;
    return rc;
}

// Accepts a number only if the whole string is used, so "12x" and "" are refused and *out keeps
// its old value. Only the syntax is checked here; new_sect compares the count with the maximum.
bool count_arg(const char *s, int *out)
{
    char *end;
    long v = strtol(s, &end, 10);
    if (*s == '\0' || *end != '\0')
        return false;
    *out = (int)v;
    return true;
}

/* A temporary file beside the configuration file, never an existing one. */
int open_temp(const char *resolved)
{
    // Using the same directory keeps the final rename within one file system. For /etc/atm/vrconf
    // and process 123 the template is /etc/atm/VRI123XXXXXX; a bare file name uses the current
    // directory.
    const char *slash = strrchr(resolved, '/');
    int n = slash ? snprintf(tfn, sizeof tfn, "%.*s/VRI%dXXXXXX", (int)(slash - resolved), resolved, (int)getpid())
                  : snprintf(tfn, sizeof tfn, "./VRI%dXXXXXX", (int)getpid());
    if (n < 0 || (size_t)n >= sizeof tfn)
        return -1;
    int fd = mkstemp(tfn);
    if (fd < 0)
        return -1;
    struct stat st;
    // mkstemp creates the file readable by its owner only, so the existing file's permission bits
    // are copied, or 0644 is used for a new one. fchmod is not affected by the umask.
    mode_t mode = stat(resolved, &st) == 0 ? (st.st_mode & 07777) : 0644;
    // Once fdopen succeeds, tfd owns the descriptor and fclose releases both. On failure
    // everything is undone here, leaving the caller nothing to clean up.
    if (fchmod(fd, mode) != 0 || (tfd = fdopen(fd, "w")) == nullptr) {
        close(fd);
        unlink(tfn);
        return -1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before any section is written or edited, since the key tables start out empty.
    load_vocab(sects, vr_sects);
    int c;
    bool bad = argc < 2;
    const char *opts = nullptr;
    while ((c = getopt(argc, argv, "dmixhf:s:k:v:a:l:c:r:")) != -1) {
        switch (c) {
        case 'd':
            optd = true;
            break;
        case 'm':
            optm = true;
            break;
        case 'i':
            opti = true;
            break;
        case 'x':
            optx = true;
            break;
        case 'f':
            if (strlen(optarg) >= sizeof cfn)
                bad = true;
            else
                snprintf(cfn, sizeof cfn, "%s", optarg);
            break;
        case 's':
            optas = optarg;
            break;
        case 'k':
            optak = optarg;
            break;
        case 'v':
            optav = optarg;
            break;
        case 'a':
            bad |= !count_arg(optarg, &adp_cnt);
            break;
        case 'l':
            bad |= !count_arg(optarg, &lec_cnt);
            break;
        case 'c':
            bad |= !count_arg(optarg, &lecs_cnt);
            break;
        case 'r':
            bad |= !count_arg(optarg, &ipa_cnt);
            break;
        // Reached for -h and also for an unknown option or a missing argument, which getopt
        // reports as '?'.
        default:
            opth = true;
            break;
        }
    }
    (void)opts;
    if (bad || opth || optind < argc) {
        usage();
        return 1;
    }
    // Skipped only for -x without -m, where output goes to stdout. With -m the configuration file
    // is modified even if -x is given.
    if ((optm || !optx) && atm_root_trusted("vrinit", 0) != 0)
        return 1;
    // With -m the run ends here, so -d and -i have no effect beside it.
    if (optm)
        return modify(cfn, optas, optak, optav);

    char resolved[256];
    // An absolute name is mapped by atm_path; a relative one is used as typed. A result of
    // snprintf as large as the buffer means the name was cut off, which is refused.
    if (cfn[0] == '/' ? atm_path(resolved, sizeof resolved, cfn) == nullptr
                      : snprintf(resolved, sizeof resolved, "%s", cfn) >= (int)sizeof resolved) {
        printf("Error Opening File %s\n", cfn);
        return 1;
    }
    if (!optx && open_temp(resolved) != 0) {
        printf("Error Opening File %s\n", tfn);
        return 1;
    }
    // Without -m the -s argument is a count. The temporary file already exists at this point, so a
    // bad number must also remove it.
    if (optas && !count_arg(optas, &les_cnt)) {
        usage();
        if (tfd) {
            fclose(tfd);
            unlink(tfn);
        }
        return 1;
    }
    // Stays false unless a build succeeds, so a run with neither -d nor -i leaves the existing
    // file as it was.
    bool ok = false;
    if (optd)
        ok = new_sect(sects, 0) == 0;
    if (opti) {
        bool built = setup(sects, 0) == 0;
        printf("\nSave changes to %s (y/n)? [n] ", cfn);
        // yorn comes first so the question just printed is answered even when the build failed; a
        // failed build still cannot set ok.
        if (yorn() && built)
            ok = true;
    }
    if (!optx) {
        // Data is forced to disk before the rename, so a crash cannot leave the configuration name
        // pointing at unwritten contents.
        bool written = fflush(tfd) == 0 && fsync(fileno(tfd)) == 0;
        // fclose stands on the left of && so that it runs even when the flush failed.
        written = fclose(tfd) == 0 && written;
        if (ok && written) {
            // rename replaces the old file in one step, so a reader sees either the old or the new
            // configuration, not a partial one.
            if (rename(tfn, resolved) != 0)
                printf("Error Renaming %s to %s\n", tfn, resolved);
        } else {
            unlink(tfn);
        }
    }
    return 0;
}
