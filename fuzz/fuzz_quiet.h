// Standard output sent nowhere for a scope: the code under test prints its
// lines there, which would only slow a fuzz run down.
#ifndef FUZZ_QUIET_H
#define FUZZ_QUIET_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

struct fuzz_quiet {
    int saved;
    fuzz_quiet()
    {
        fflush(stdout);
        saved = dup(1);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            close(null);
        }
    }
    ~fuzz_quiet()
    {
        fflush(stdout);
        if (saved >= 0) {
            dup2(saved, 1);
            close(saved);
        }
    }
    fuzz_quiet(const fuzz_quiet &) = delete;
    fuzz_quiet &operator=(const fuzz_quiet &) = delete;
};

#endif
