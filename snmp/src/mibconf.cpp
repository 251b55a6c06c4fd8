/*
 * Reader of the subagent's configuration file: keyword and value per line,
 * ':'-separated lists of at most five names, '#' comments.
 */
#include "mibconf.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sysroot.h"

mib_list _readCommunity, _writeCommunity, _trapHosts;
int authenTrap;

namespace
{

void fill(mib_list *l, const char *value)
{
    l->count = 0;
    const char *p = value;
    while (*p && l->count < MIBCONF_ENTRIES) {
        const char *e = strchr(p, ':');
        size_t n = e ? static_cast<size_t>(e - p) : strlen(p);
        if (n > MIBCONF_NAMELEN)
            n = MIBCONF_NAMELEN;
        memcpy(l->name[l->count], p, n);
        l->name[l->count][n] = 0;
        l->count++;
        if (!e)
            break;
        p = e + 1;
    }
}

} // namespace

int readConf(const char *path)
{
    std::string file = atm_path(path);
    FILE *f = atm_fopen_nofollow(file.c_str(), "r");
    if (!f)
        return -1;
    /* the write list is a secret: taken only from a file of the running user that no one else may read */
    struct stat st;
    bool secret = fstat(fileno(f), &st) == 0 && st.st_uid == geteuid() && !(st.st_mode & 077);
    char line[256];
    while (fgets(line, sizeof(line), f)) {
        size_t n = strlen(line);
        if (n && line[n - 1] == '\n')
            line[n - 1] = 0; /* only a line end is dropped */
        if (line[0] == '#')
            continue;
        char key[256], value[256];
        if (sscanf(line, "%255s %255s", key, value) != 2)
            continue;
        static const struct {
            const char *kw;
            mib_list *list;
        } kws[] = {
            {"read-community", &_readCommunity},
            {"write-community", &_writeCommunity},
            {"trap-hosts", &_trapHosts},
            {"enableAuthTrap", nullptr},
        };
        bool found = false;
        for (const auto &k : kws)
            if (strncasecmp(key, k.kw, strlen(k.kw)) == 0) {
                found = true;
                if (k.list)
                    fill(k.list, value);
                else
                    authenTrap = atoi(value);
                break;
            }
        if (!found)
            fprintf(stderr, "parse error\n");
    }
    fclose(f);
    if (_writeCommunity.count && !secret) {
        fprintf(stderr, "%s: write-community ignored: %s must belong to uid %d with mode 0600\n",
                program_invocation_short_name, file.c_str(), int(geteuid()));
        _writeCommunity.count = 0;
    }
    return 0;
}
