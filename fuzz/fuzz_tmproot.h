// A temporary system root of the target's own under /tmp, made once, named in
// ATM_ROOT and removed whole when the process exits.
#ifndef FUZZ_TMPROOT_H
#define FUZZ_TMPROOT_H

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// tmpl: "/tmp/<name>.XXXXXX"; each directory under the root to make ("etc/atm").
inline std::string fuzz_tmproot(std::string tmpl, std::initializer_list<const char *> dirs)
{
    static std::string root;
    if (!mkdtemp(tmpl.data()))
        abort();
    root = tmpl;
    setenv("ATM_ROOT", root.c_str(), 1);
    for (const char *d : dirs)
        std::filesystem::create_directories(root + "/" + d);
    atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    });
    return root;
}

#endif
