/*
 * ELAN client table files: the line parser and formatter, the guarded open
 * for reading and the replacing writer. No state.
 */
#include "elantbl.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cfgfile.h"
#include "sysroot.h"

namespace
{

/* the resolved path of an absolute system path, or false */
bool resolve(const char *path, char *out, size_t len)
{
    return path && path[0] == '/' && atm_path(out, len, path) != nullptr;
}

} // namespace

int elantbl_parse(const char *line, uint8_t esisel[7])
{
    /* a comment, or an empty line (also of a file with CR LF line ends) */
    if (line[0] == '#' || line[0] == '\0' || line[0] == '\n' || (line[0] == '\r' && (!line[1] || line[1] == '\n')))
        return 0;
    uint8_t b[7];
    const char *sel = line + 12;
    if (atox(line, b, 6) != 6)
        return -1;
    if (*sel == '/')
        sel++;
    if (atox(sel, b + 6, 1) != 1)
        return -1;
    memcpy(esisel, b, 7);
    return 1;
}

void elantbl_format(const uint8_t e[7], char *out)
{
    snprintf(out, ELANTBL_TEXTLEN, "%02x%02x%02x%02x%02x%02x/%02x", e[0], e[1], e[2], e[3], e[4], e[5], e[6]);
}

FILE *elantbl_open(const char *path)
{
    char r[512];
    if (!resolve(path, r, sizeof r))
        return nullptr;
    int fd = open(r, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE *f = fdopen(fd, "r");
    if (!f)
        close(fd);
    return f;
}

int elantbl_getline(FILE *f, char line[ELANTBL_LINEMAX + 1])
{
    int c, n = 0;
    bool any = false;
    while ((c = getc(f)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (n < ELANTBL_LINEMAX)
            line[n++] = static_cast<char>(c);
    }
    line[n] = '\0';
    return any ? 1 : 0;
}

int elantbl_write(const char *path, const uint8_t (*clients)[7], int n)
{
    char r[512], tmp[520];
    if (!resolve(path, r, sizeof r))
        return -1;
    mode_t mode = 0644;
    struct stat st;
    if (lstat(r, &st) == 0) {
        if (!S_ISREG(st.st_mode)) /* a link, a directory, a device: never replaced */
            return -1;
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return -1;
    }
    snprintf(tmp, sizeof tmp, "%s.XXXXXX", r);
    int fd = mkstemp(tmp); /* O_EXCL beside the file: never an existing file or link */
    if (fd < 0)
        return -1;
    FILE *f = nullptr;
    bool ok = fchmod(fd, mode) == 0 && (f = fdopen(fd, "w")) != nullptr;
    for (int i = 0; ok && i < n; i++) {
        char t[ELANTBL_TEXTLEN];
        elantbl_format(clients[i], t);
        ok = fprintf(f, "%s\n", t) > 0;
    }
    ok = ok && fflush(f) == 0 && fsync(fileno(f)) == 0;
    if (f)
        ok = fclose(f) == 0 && ok;
    else
        close(fd);
    if (ok && rename(tmp, r) == 0)
        return 0;
    unlink(tmp);
    return -1;
}

int elantbl_same(const char *a, const char *b)
{
    char ra[512], rb[512];
    if (!resolve(a, ra, sizeof ra) || !resolve(b, rb, sizeof rb))
        return 0;
    struct stat sa, sb;
    if (stat(ra, &sa) == 0 && stat(rb, &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return strcmp(ra, rb) == 0;
}
