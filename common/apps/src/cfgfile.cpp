/*
 * Configuration-file library: section scan, section data, typed keys, section
 * creation and deletion, and the write-back through a temporary copy beside the
 * file. State lives in the caller's SectHandle; no lock (one thread per handle).
 */
#include "cfgfile.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sysroot.h"

// Finds a section of a bracketed text file by its path and lets a caller read or change its keys
// in memory. scan_to walks the file while descend and ascend keep sect and nest in step with the
// brackets; read_data then loads the lines behind the header into sdata, where ReadKey and
// WriteKey work. On a writing handle the temporary copy holds the file up to the header, so sdata
// must still be written by OpenNextSection or CloseSection. wflg counts changes, and closing with
// 0 drops the copy. A nonzero dV prints a trace on standard output.
int dV = 0;

namespace
{
/* Brackets of line from index from on, up to a comment or the line's end:
 * depth is updated; the index of the ']' that brings it to 0, or -1. */
int close_of(const char *line, int from, int *depth)
{
    // With depth 0 and from 0, "[A [B ] ]" counts 1, 2, 1, 0 and gives index 8. A caller already
    // inside a section starts with depth 1 behind the header's bracket.
    for (int i = from; line[i] && line[i] != '#' && line[i] != '\n'; i++) {
        if (line[i] == '[')
            ++*depth;
        else if (line[i] == ']' && --*depth == 0)
            return i;
    }
    return -1;
}

// SCAN_MORE means the line, or in scan_to the whole file, ended without a match. OpenSection may
// create the section after SCAN_MORE but not after SCAN_ERROR, which is a syntax or write error.
enum ScanResult { SCAN_MORE, SCAN_FOUND, SCAN_ERROR };

bool valid(const SectHandle *h) { return h != nullptr && h->cookie == SECT_COOKIE; }

// True only while the temporary copy is open: a read-only handle has none, and commit and discard
// set wfp back to null.
bool writes(const SectHandle *h) { return h->wfp != nullptr; }

// Looks at the whole line, comments included, unlike scan_line and close_of, which stop at '#'. A
// bracket in a comment therefore ends the data that read_data loads.
bool has_bracket(const char *s) { return strpbrk(s, "[]") != nullptr; }

/* A name, key or value that would break the file's syntax. */
bool bad_text(const char *s) { return strpbrk(s, "\n[]#") != nullptr; }

bool read_line(SectHandle *h)
{
    // A line longer than lbuf arrives in pieces and each piece counts as a line. DeleteSection
    // finds the header again by this count, so both passes must read through here. Clearing lbuf
    // at the end keeps an old line from being scanned twice.
    if (fgets(h->lbuf, sizeof h->lbuf, h->rfp) == nullptr) {
        h->lbuf[0] = '\0';
        return false;
    }
    h->line++;
    if (dV)
        printf("line %d: %s", h->line, h->lbuf);
    return true;
}

// The output is buffered, so a full disk may show up only when commit flushes and closes the copy.
bool put(SectHandle *h, const char *s) { return fputs(s, h->wfp) >= 0 || *s == '\0'; }

bool put_tabs(SectHandle *h, int n)
{
    for (int i = 0; i < n; i++)
        if (fputc('\t', h->wfp) == EOF)
            return false;
    return true;
}

/* Drops the last component of sect; at depth 0 it is "/". */
void ascend(SectHandle *h)
{
    // "/A/B" becomes "/A", and "/A" becomes "/". A stray ']' at the top level leaves nest at 0 and
    // the path at "/".
    if (h->nest > 0)
        h->nest--;
    char *slash = strrchr(h->sect, '/');
    if (h->nest == 0 || slash == nullptr || slash == h->sect)
        strcpy(h->sect, "/");
    else
        *slash = '\0';
}

bool name_char(char c) { return c && !strchr(" \t=#\n\r[]", c); }

/* Parses a header after its '['; returns the index behind it, or -1 after a message. */
int descend(SectHandle *h, const char *s, int i)
{
    // The word before '=' and the word behind it are joined without a separator, so the header
    // "[Adapter = 0" gives the component "Adapter0". Paths passed to OpenSection use this joined
    // form.
    char name[SECT_PATHMAX];
    size_t n = 0;
    bool room = true;
    auto take = [&](int &j) {
        while (name_char(s[j])) {
            if (n + 1 < sizeof name)
                name[n++] = s[j];
            else
                room = false;
            j++;
        }
    };
    take(i);
    int j = i;
    while (s[j] == ' ' || s[j] == '\t')
        j++;
    if (s[j] == '=') {
        j++;
        while (s[j] == ' ' || s[j] == '\t')
            j++;
        take(j);
        i = j;
        while (s[i] == ' ' || s[i] == '\t')
            i++;
    } else {
        i = j;
    }
    name[n] = '\0';
    // After the name only a comment, a line end or another bracket may follow; "[A B" is a syntax
    // error.
    if (s[i] && !strchr("#\n\r[]", s[i])) {
        printf("SectNameFwd: syntax error @ line %d\n", h->line);
        return -1;
    }
    size_t cur = strlen(h->sect);
    // Length of the new path without its terminator. Adding "Bus" to "/A" needs 2 + 1 + 3 = 6
    // characters; at the root the leading slash is the only extra one.
    size_t need = (h->nest == 0 ? 1 : cur + 1) + n;
    if (!room || need >= sizeof h->sect) {
        printf("SectNameFwd: Section Name Exceeds Buffer\n");
        return -1;
    }
    // At the root the path is already "/", so writing from index 0 replaces that slash instead of
    // giving "//Bus".
    if (h->nest == 0)
        cur = 0;
    h->sect[cur] = '/';
    memcpy(h->sect + cur + 1, name, n + 1);
    h->nest++;
    if (dV)
        printf("section %s nest %d\n", h->sect, h->nest);
    return i;
}

/* Scans lbuf from 'from'; stops at the first bracket after which sect equals target. */
ScanResult scan_line(SectHandle *h, const char *target, int from = 0)
{
    const char *s = h->lbuf;
    int i = from;
    while (s[i] && s[i] != '#' && s[i] != '\n') {
        if (s[i] == '[') {
            int at = i;
            i = descend(h, s, i + 1);
            if (i < 0)
                return SCAN_ERROR;
            if (strcmp(h->sect, target) == 0) {
                // Only a '[' sets the header position. When a nested section closes and the path
                // matches again, hline and hoff still point at the header of the enclosing
                // section, which DeleteSection needs.
                h->hline = h->line;
                h->hoff = at;
                return SCAN_FOUND;
            }
        } else if (s[i] == ']') {
            ascend(h);
            i++;
            // A match on ']' makes the keys behind a nested section reachable: OpenNextSection
            // then loads the rest of the same section.
            if (strcmp(h->sect, target) == 0)
                return SCAN_FOUND;
        } else {
            i++;
        }
    }
    return SCAN_MORE;
}

/* Reads lines, copying each to the temporary file first, until sect equals target. */
ScanResult scan_to(SectHandle *h, const char *target, const char *who)
{
    while (read_line(h)) {
        // The line is copied before it is scanned, so on SCAN_FOUND the header line is already in
        // the temporary file and must not be written again.
        if (writes(h) && !put(h, h->lbuf)) {
            printf("%s: Error Writing File %s\n\n", who, h->wfn);
            h->wflg = 0;
            return SCAN_ERROR;
        }
        ScanResult r = scan_line(h, target);
        if (r != SCAN_MORE)
            return r;
    }
    return SCAN_MORE;
}

/* Lines up to and including the first one that holds a bracket anywhere. */
bool read_data(SectHandle *h)
{
    size_t used = 0;
    h->sdata[0] = '\0';
    while (read_line(h)) {
        size_t n = strlen(h->lbuf);
        // The 1 is for the terminator. Data that does not fit makes the read fail rather than
        // cutting it, since a cut sdata would later be written back with lines lost.
        if (used + n + 1 > sizeof h->sdata) {
            printf("ReadSectData: Section Buffer Exceeded\n");
            return false;
        }
        memcpy(h->sdata + used, h->lbuf, n + 1);
        used += n;
        // The bracket line stays in lbuf as well as in sdata: OpenNextSection goes on scanning
        // from lbuf. Reaching the end of the file without a bracket gives false, so an unclosed
        // section does not open.
        if (has_bracket(h->lbuf))
            return true;
    }
    return false;
}

bool restart(SectHandle *h)
{
    rewind(h->rfp);
    // The flush comes before the truncation, otherwise buffered text would land in the emptied
    // file later. The rewind below puts the write position back to 0 so that no gap is left.
    if (fflush(h->wfp) != 0 || ftruncate(fileno(h->wfp), 0) != 0)
        return false;
    rewind(h->wfp);
    h->line = 0;
    h->nest = 0;
    strcpy(h->sect, "/");
    return true;
}

bool create_section(SectHandle *h, const char *path)
{
    char parent[SECT_PATHMAX];
    // "/A/B" splits into the parent "/A" and the new name "B". A path ending in a slash has no
    // name and is refused. The parent must exist; it is not created here.
    const char *last = strrchr(path, '/');
    if (last == nullptr || last[1] == '\0')
        return false;
    size_t plen = last - path;
    if (plen == 0)
        strcpy(parent, "/");
    else {
        memcpy(parent, path, plen);
        parent[plen] = '\0';
    }
    if (!restart(h))
        return false;
    // For the root parent the match comes at the first ']' that brings the path back to "/", so a
    // new top-level section goes behind that line.
    if (scan_to(h, parent, "CreateSection") != SCAN_FOUND)
        return false;
    int pnest = h->nest;
    if (pnest > 0) {
        /* copy up to the line holding the parent's own ']', which is kept */
        int depth = 1;
        int from = h->hoff + 1;
        for (;;) {
            // On the header line from is hoff + 1, never 0, which marks a line scan_to has already
            // copied. Later lines start at 0 and are copied only when the parent does not close on
            // them. The closing line stays in lbuf, and CloseSection writes it behind the new
            // section.
            if (close_of(h->lbuf, from, &depth) >= 0)
                break;
            if (from == 0 && !put(h, h->lbuf)) {
                printf("CreateSection: Error Writing File %s\n\n", h->wfn);
                return false;
            }
            if (!read_line(h))
                return false;
            from = 0;
        }
        if (from != 0) {
            /* the parent closes on its own header line: that line is already copied */
            return false;
        }
    } else {
        // The line with the matching ']' is already in the copy; emptying lbuf keeps CloseSection
        // from writing it a second time.
        h->lbuf[0] = '\0';
    }
    if (!put_tabs(h, pnest) || !put(h, "[") || !put(h, last + 1) || !put(h, "\n")) {
        printf("CreateSection: Error Writing File %s\n\n", h->wfn);
        return false;
    }
    // SECT_CREATED tells CloseSection to add the closing bracket and lbuf, and WriteKey to append.
    // wflg is not raised here, so a created section without a written key is dropped on closing.
    h->rflg |= SECT_CREATED;
    snprintf(h->sect, sizeof h->sect, "%s", path);
    h->nest = pnest + 1;
    h->sdata[0] = '\0';
    if (dV)
        printf("created %s nest %d\n", h->sect, h->nest);
    return true;
}

/* Closes, syncs and moves the temporary copy over the file. */
bool commit(SectHandle *h)
{
    // The data is synced before the rename, so the file's name refers either to the old content or
    // to the complete new one. fclose runs even after a failed sync, because the stream has to be
    // released.
    bool ok = fflush(h->wfp) == 0 && fsync(fileno(h->wfp)) == 0;
    ok = (fclose(h->wfp) == 0) && ok;
    h->wfp = nullptr;
    if (ok && rename(h->wfn, h->rfn) != 0)
        ok = false;
    if (!ok)
        unlink(h->wfn);
    return ok;
}

void discard(SectHandle *h)
{
    // Does nothing when the copy is already committed or was never opened.
    if (h->wfp) {
        fclose(h->wfp);
        h->wfp = nullptr;
        unlink(h->wfn);
    }
}

void release(SectHandle *h)
{
    // Leaves wfp alone, so the caller must commit or discard the copy first.
    if (h->rfp)
        fclose(h->rfp);
    if (dV)
        printf("release handle %p\n", (void *)h);
    h->cookie = SECT_FREED;
    free(h);
}

bool copy_rest(SectHandle *h)
{
    char buf[4096];
    size_t n;
    // Starts where read_line stopped, since both use the same stream. fread gives 0 at the end of
    // the file and on an error alike, hence the ferror test.
    while ((n = fread(buf, 1, sizeof buf, h->rfp)) > 0)
        if (fwrite(buf, 1, n, h->wfp) != n)
            return false;
    return !ferror(h->rfp);
}

bool open_temp(SectHandle *h)
{
    // The copy lies in the file's own directory because rename cannot cross file systems:
    // /etc/atm/vrconf gets a copy named /etc/atm/VR, the process id and six random characters.
    const char *slash = strrchr(h->rfn, '/');
    int n;
    if (slash == nullptr)
        n = snprintf(h->wfn, sizeof h->wfn, "./VR%dXXXXXX", (int)getpid());
    else
        n = snprintf(h->wfn, sizeof h->wfn, "%.*s/VR%dXXXXXX", (int)(slash - h->rfn), h->rfn, (int)getpid());
    if (n < 0 || (size_t)n >= sizeof h->wfn)
        return false;
    int fd = mkstemp(h->wfn); /* O_EXCL: never an existing file or link */
    if (fd < 0)
        return false;
    // mkstemp gives the copy owner-only access; without fchmod the renamed file would lose the
    // mode of the one it replaces.
    if (fchmod(fd, h->fmode) != 0 || (h->wfp = fdopen(fd, "w")) == nullptr) {
        close(fd);
        unlink(h->wfn);
        return false;
    }
    return true;
}

/* The key's value in sdata: returns its start, or null when the key is missing. */
char *find_key(SectHandle *h, const char *key, char **eq_out = nullptr)
{
    char *p = h->sdata;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '=')
            p++;
        if (*p == '\0')
            return nullptr;
        if (*p == '#') {
            while (*p && *p != '\n')
                p++;
            continue;
        }
        char *w = p;
        while (*p && !strchr(" \t=\n#", *p))
            p++;
        size_t wl = p - w;
        if (*p == '\0')
            return nullptr;
        // The length is compared along with the text, so "Mfs" does not match "MfsStrict". The
        // first matching line decides when a key occurs twice.
        if (*p == '\n' || *p == '#' || wl > 127 || wl != strlen(key) || strncmp(w, key, wl) != 0) {
            /* only the first word of a line is a key */
            while (*p && *p != '\n')
                p++;
            continue;
        }
        while (*p && *p != '=' && *p != '\n' && *p != '#')
            p++;
        // A matching word without '=' on its line counts as a missing key, and the search ends
        // there.
        if (*p != '=')
            return nullptr;
        char *eq = p++;
        while (*p == ' ' || *p == '\t')
            p++;
        if (*p == '\0')
            return nullptr;
        if (eq_out)
            *eq_out = eq;
        // The pointer may stand on a line end or a '#': the key is then present but empty.
        return p;
    }
}

/* End of a value as the syntax defines it. */
char *value_end(char *v, int type)
{
    // From "ab cd  # x", T_ASCII takes "ab cd" with its inner space, while the other types stop at
    // the first space and take "ab".
    char *e = v;
    while (*e && *e != '\t' && *e != '\n' && *e != '\r' && *e != '#' && (type == T_ASCII || *e != ' '))
        e++;
    if (type == T_ASCII)
        while (e > v && e[-1] == ' ')
            e--;
    return e;
}

bool valid_key(const char *key)
{
    // Refuses what find_key could not match again: blanks, '=' and '#' end a word there, and words
    // over 127 characters are skipped.
    size_t n = key ? strlen(key) : 0;
    return n > 0 && n <= 127 && strpbrk(key, " \t=\r\n[]#") == nullptr;
}

/* The written form of a value; false when it converts to no text. */
bool format_value(const void *src, int type, int len, char *out, size_t outlen)
{
    const unsigned char *b = static_cast<const unsigned char *>(src);
    switch (type) {
    case T_CHAR:
        snprintf(out, outlen, "%d", *static_cast<const int8_t *>(src));
        return true;
    case T_SHORT: {
        int16_t v;
        memcpy(&v, src, sizeof v);
        snprintf(out, outlen, "%d", v);
        return true;
    }
    case T_INT:
    case T_LONG: {
        int32_t v;
        memcpy(&v, src, sizeof v);
        snprintf(out, outlen, "%d", v);
        return true;
    }
    case T_HEX:
        if (len <= 0 || (size_t)len * 2 + 1 > outlen)
            return false;
        for (int i = 0; i < len; i++)
            snprintf(out + 2 * i, 3, "%02x", b[i]);
        return true;
    case T_ASCII: {
        if (len < 1)
            return false;
        // At most 255 characters are taken, the most ReadKey can return as text. The source needs
        // no terminator if it fills its len - 1 bytes.
        size_t max = len > 256 ? 255 : (size_t)len - 1;
        size_t n = strnlen(static_cast<const char *>(src), max);
        memcpy(out, src, n);
        out[n] = '\0';
        return true;
    }
    case T_IPADDR:
        // Prints the bytes in memory order, so src must hold the address in network order, as
        // ReadKey stores it.
        snprintf(out, outlen, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
        return true;
    default:
        return false;
    }
}

/* A key line: tabs, key, tabs to column 32 or beyond, "= ", value. */
int key_line(char *out, size_t outlen, int tabs, const char *key, const char *val)
{
    size_t n = 0;
    int col = 0;
    auto add = [&](char c) {
        // n keeps counting when out is full, so the returned length tells the caller that the line
        // did not fit.
        if (n + 1 < outlen)
            out[n] = c;
        n++;
    };
    for (int i = 0; i < tabs; i++, col += 8)
        add('\t');
    for (const char *k = key; *k; k++, col++)
        add(*k);
    // At least one tab is written, even behind a long key. With two leading tabs "Mfs" ends at
    // column 19 and takes two tabs, to 24 and 32; "AtmPrefix" ends at 25 and takes one.
    do {
        add('\t');
        col = (col / 8 + 1) * 8;
    } while (col < 32);
    add('=');
    add(' ');
    for (const char *v = val; *v; v++)
        add(*v);
    add('\n');
    if (n < outlen)
        out[n] = '\0';
    return (int)n;
}

} // namespace

int atox(const char *text, void *buf, int len)
{
    unsigned char *out = static_cast<unsigned char *>(buf);
    auto hexval = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    int n = 0;
    if (text == nullptr || out == nullptr)
        return 0;
    // Takes whole pairs only and returns the number of bytes stored: "4700zz" gives 2 and leaves
    // the rest of buf as it was. A single digit at the end is not used.
    while (n < len) {
        int hi = hexval(text[0]);
        int lo = hi < 0 ? -1 : hexval(text[1]);
        if (lo < 0)
            break;
        out[n++] = (unsigned char)(hi << 4 | lo);
        text += 2;
    }
    return n;
}

SectHandle *OpenSection(const char *file, const char *path, int mode)
{
    // Blanks, '=' and brackets cannot occur in a scanned name, so such a path could never match.
    // The length limit lets the path be copied into the handle's buffers.
    if (file == nullptr || path == nullptr || path[0] != '/' || strlen(path) >= SECT_PATHMAX || bad_text(path) ||
        strpbrk(path, " \t=\r") != nullptr)
        return nullptr;
    if (mode != SECT_READ && mode != SECT_RDWR && mode != SECT_CREATE)
        return nullptr;
    // The zeroed handle has no streams and wflg 0, so release and CloseSection work from any early
    // exit.
    SectHandle *h = static_cast<SectHandle *>(calloc(1, sizeof(SectHandle)));
    if (h == nullptr)
        return nullptr;
    h->cookie = SECT_COOKIE;
    h->rflg = (uint32_t)mode;
    strcpy(h->sect, "/");
    // Only absolute names go through atm_path; a relative one is used as given.
    if (file[0] == '/') {
        if (atm_path(h->rfn, sizeof h->rfn, file) == nullptr) {
            release(h);
            return nullptr;
        }
    } else if (snprintf(h->rfn, sizeof h->rfn, "%s", file) >= (int)sizeof h->rfn) {
        release(h);
        return nullptr;
    }
    if (dV)
        printf("OpenSection %s %s mode %d handle %p\n", h->rfn, path, mode, (void *)h);
    h->rfp = fopen(h->rfn, "r");
    struct stat st;
    if (h->rfp == nullptr || fstat(fileno(h->rfp), &st) != 0 || !S_ISREG(st.st_mode)) {
        release(h);
        return nullptr;
    }
    h->fmode = st.st_mode & 07777;
    if (mode != SECT_READ && !open_temp(h)) {
        printf("OpenSection: Error Opening File %s\n", h->wfn);
        release(h);
        return nullptr;
    }
    if (mode == SECT_CREATE) {
        if (create_section(h, path))
            return h;
        CloseSection(h);
        return nullptr;
    }
    ScanResult r = scan_to(h, path, "OpenSection");
    if (r == SCAN_FOUND) {
        if (read_data(h))
            return h;
    } else if (r == SCAN_MORE && mode == SECT_RDWR) {
        // The failed search has copied the whole file already; create_section restarts the copy
        // before it writes.
        if (create_section(h, path))
            return h;
    }
    h->wflg = 0;
    CloseSection(h);
    return nullptr;
}

SectHandle *OpenNextSection(SectHandle *h)
{
    if (!valid(h) || (h->rflg & SECT_CREATED))
        return nullptr;
    // Writes the current section, with any changes, before sdata is reused. sdata ends with the
    // line in lbuf, so scanning that line below needs no further copy.
    if (writes(h) && !put(h, h->sdata)) {
        printf("OpenNext: Error Writing File %s\n\n", h->wfn);
        h->wflg = 0;
        return nullptr;
    }
    char target[SECT_PATHMAX];
    strcpy(target, h->sect);
    ScanResult r = scan_line(h, target);
    if (r == SCAN_MORE)
        r = scan_to(h, target, "OpenNext");
    if (r == SCAN_FOUND && read_data(h))
        return h;
    // Running past the last match also sets wflg to 0, and closing then discards earlier changes.
    // To keep them, close the handle while it still stands on a section.
    h->wflg = 0;
    return nullptr;
}

int CloseSection(SectHandle *h)
{
    if (!valid(h))
        return -1;
    int rc = 0;
    if (h->wfp && h->wflg == 0) {
        discard(h);
    } else if (h->wfp) {
        // The order rebuilds the file: the section's data, for a created section its ']' and the
        // parent's closing line from lbuf, then the unread rest. An existing section needs no
        // extra line because sdata already ends with its bracket line.
        bool ok = put(h, h->sdata);
        if (ok && (h->rflg & SECT_CREATED))
            ok = put_tabs(h, h->nest - 1) && put(h, "]\n") && put(h, h->lbuf);
        ok = ok && copy_rest(h);
        if (!ok) {
            if (dV)
                printf("CloseSection: Error Writing File %s\n\n", h->wfn);
            discard(h);
            rc = -1;
        } else if (!commit(h)) {
            rc = -1;
        }
    }
    // The handle is gone whatever the result, so it must not be used or closed again after -1.
    release(h);
    return rc;
}

SectHandle *DeleteSection(SectHandle *h)
{
    static SectHandle deleted; /* what a successful deletion returns; never a valid handle */
    if (!valid(h) || !writes(h))
        return nullptr;
    if (h->rflg & SECT_CREATED) {
        /* not in the file yet: nothing to remove */
        h->wflg = 0;
        CloseSection(h);
        return &deleted;
    }
    int header = h->hline, off = h->hoff;
    // The copy is built anew from the file as it is on disk, so key changes made through this
    // handle are not carried over.
    bool ok = restart(h);
    while (ok && read_line(h) && h->line < header)
        ok = put(h, h->lbuf);
    // Makes sure that the line reached is the one the scan recorded before anything is cut out of
    // it.
    if (ok && (h->line != header || h->lbuf[off] != '['))
        ok = false;
    if (ok) {
        char keep = h->lbuf[off];
        h->lbuf[off] = '\0';
        ok = put(h, h->lbuf);
        h->lbuf[off] = keep;
    }
    int depth = 0, from = off;
    bool closed = false;
    while (ok && !closed) {
        // The scan starts on the section's own '[', which raises depth to 1; nested sections go
        // with it. Text before that bracket and behind the matching ']' is kept.
        int i = close_of(h->lbuf, from, &depth);
        closed = i >= 0;
        if (closed)
            ok = put(h, h->lbuf + i + 1);
        else if (!read_line(h))
            ok = false;
        from = 0;
    }
    ok = ok && copy_rest(h);
    if (!ok) {
        printf("DeleteSection: Error Writing File %s\n\n", h->wfn);
        h->wflg = 0; /* closing the handle then leaves the file as it was */
        return nullptr;
    }
    if (!commit(h)) {
        h->wflg = 0;
        return nullptr;
    }
    // Success frees the handle, so the caller must not close it. After a null return for a failed
    // write the handle is still open and has to be closed.
    release(h);
    deleted.cookie = SECT_FREED;
    return &deleted;
}

int ReadKey(SectHandle *h, const char *key, void *dst, int type, int len)
{
    if (!valid(h) || key == nullptr || dst == nullptr || type < T_CHAR || type > T_IPADDR)
        return -1;
    if (type == T_ASCII && len < 1)
        return -1;
    char *v = find_key(h, key);
    if (v == nullptr)
        return -1;
    // An empty value clears a text buffer but leaves dst untouched for the other types, so a
    // default set by the caller survives.
    if (*v == '\n' || *v == '\r' || *v == '#') {
        if (type == T_ASCII)
            memset(dst, 0, (size_t)len);
        return 1;
    }
    char text[257];
    char *e = value_end(v, type);
    size_t n = (size_t)(e - v) > 256 ? 256 : (size_t)(e - v);
    memcpy(text, v, n);
    text[n] = '\0';
    if (dV)
        printf("ReadKey %s = %s\n", key, text);
    switch (type) {
    case T_CHAR: {
        int8_t x = (int8_t)atoi(text);
        memcpy(dst, &x, sizeof x);
        break;
    }
    case T_SHORT: {
        int16_t x = (int16_t)atoi(text);
        memcpy(dst, &x, sizeof x);
        break;
    }
    case T_INT:
    case T_LONG: {
        int32_t x = (int32_t)atol(text);
        memcpy(dst, &x, sizeof x);
        break;
    }
    case T_HEX:
        // A short hex text fills only the leading bytes; the caller has to clear dst beforehand if
        // the rest matters.
        atox(text, dst, len);
        break;
    case T_ASCII: {
        int max = len;
        if (max > 256) {
            if (dV)
                printf("ReadKey(key=%s): ASCII len > buf len!!\n", key);
            max = 256;
        }
        // Clears all len bytes, not just one terminator, then copies at most max - 1 characters so
        // that the text stays terminated.
        memset(dst, 0, (size_t)len);
        memcpy(dst, text, n < (size_t)max - 1 ? n : (size_t)max - 1);
        break;
    }
    case T_IPADDR: {
        in_addr_t a = inet_addr(text);
        memcpy(dst, &a, 4);
        break;
    }
    }
    return 0;
}

int WriteKey(SectHandle *h, const char *key, const void *src, int type, int len)
{
    if (!valid(h) || !writes(h) || !valid_key(key) || src == nullptr)
        return -1;
    char val[SECT_DATAMAX];
    bool have_text = format_value(src, type, len, val, sizeof val);
    // A bracket, '#' or newline inside a value would be read back as structure or as a comment.
    if (have_text && bad_text(val))
        return -1;
    char *eq = nullptr;
    char *v = (h->rflg & SECT_CREATED) ? nullptr : find_key(h, key, &eq);
    if (!have_text) {
        if (v == nullptr)
            h->wflg = 0;
        return -1;
    }
    size_t used = strlen(h->sdata);
    char line[SECT_DATAMAX];
    if (v == nullptr) {
        int n = key_line(line, sizeof line, h->nest, key, val);
        // Checked before line is used: n may exceed the buffer when key_line ran out of room.
        if (used + (size_t)n > SECT_DATAMAX - 1)
            return -1;
        char *at = h->sdata + used;
        if (!(h->rflg & SECT_CREATED)) {
            /* before the first line that holds a bracket */
            for (char *l = h->sdata; *l;) {
                char *nl = strchr(l, '\n');
                char *end = nl ? nl : l + strlen(l);
                if (memchr(l, '[', end - l) || memchr(l, ']', end - l)) {
                    at = l;
                    break;
                }
                l = nl ? nl + 1 : end;
            }
        }
        memmove(at + n, at, strlen(at) + 1);
        memcpy(at, line, (size_t)n);
    } else {
        char *e = value_end(v, type);
        char repl[SECT_DATAMAX];
        // Only the value's own characters are replaced, so a comment behind it survives: writing
        // 4544 over "Mfs=1516#x" gives "Mfs= 4544 #x".
        int n = snprintf(repl, sizeof repl, "%s%s%s", (v == eq + 1) ? " " : "", val, *e == '#' ? " " : "");
        size_t newlen = used - (size_t)(e - v) + (size_t)n;
        if (n < 0 || newlen > SECT_DATAMAX - 1)
            return -1;
        // The tail moves first, since a longer value would otherwise overwrite it.
        memmove(v + n, e, strlen(e) + 1);
        memcpy(v, repl, (size_t)n);
    }
    h->wflg++;
    if (dV)
        printf("WriteKey %s = %s\n", key, val);
    return 0;
}
