// Operator files through their readers, in a temporary system root. The first
// byte chooses the reader, the rest is the file: 0 an ELAN table file, 1 the
// console's LEC PVC file, 2 its routed PVC file, 3 its ELAN client table,
// 4 the subagent's mibagentd.conf, 5 a whole profile read by the console
// (with the files it names, when the input names itself).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "elantbl.h"
#include "fuzz_quiet.h"
#include "fuzz_tmproot.h"
#include "mibconf.h"
#include "pdf_edit.h"

static std::string root;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    root = fuzz_tmproot("/tmp/atmfuzzfiles.XXXXXX", {"etc/atm", "etc/snmp/conf"});
    return 0;
}

static bool put(const char *sys, const uint8_t *d, size_t n)
{
    FILE *f = fopen((root + sys).c_str(), "wb");
    if (!f)
        return false;
    fwrite(d, 1, n, f);
    fclose(f);
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *d, size_t n)
{
    if (root.empty())
        LLVMFuzzerInitialize(nullptr, nullptr);
    if (n < 1)
        return 0;
    fuzz_quiet quiet;
    uint8_t sel = d[0];
    d++, n--;
    switch (sel % 6) {
    case 0: {
        if (!put("/etc/atm/elantbl", d, n))
            return 0;
        FILE *f = elantbl_open("/etc/atm/elantbl");
        if (!f)
            return 0;
        char line[ELANTBL_LINEMAX + 1], text[ELANTBL_TEXTLEN];
        uint8_t es[7], back[7];
        while (elantbl_getline(f, line))
            if (elantbl_parse(line, es) == 1) {
                elantbl_format(es, text);
                if (elantbl_parse(text, back) != 1 || memcmp(es, back, 7) != 0)
                    abort(); // what the writer formats the reader must take back
            }
        fclose(f);
        break;
    }
    case 1: {
        if (!put("/etc/atm/p", d, n))
            return 0;
        atmDevices.reset();
        atmDevices.lec[0][1].Config = sel & 8 ? 1 : 0;
        DriverPdfEdit pe(nullptr, false);
        pe.ReadLecPvcFile("/etc/atm/p", 0, 1);
        break;
    }
    case 2: {
        std::istringstream in(std::string(reinterpret_cast<const char *>(d), n));
        AtmRoutedPvc r;
        for (int i = 0; i < 4096 && in >> r; i++)
            ;
        break;
    }
    case 3: {
        std::istringstream in(std::string(reinterpret_cast<const char *>(d), n));
        esiSelector e;
        for (int i = 0; i < 4096 && in >> e; i++)
            ;
        break;
    }
    case 4:
        if (put(MIBCONF_FILE, d, n))
            readConf(MIBCONF_FILE);
        break;
    case 5: {
        if (!put("/etc/atm/vrconf", d, n))
            return 0;
        atmDevices.reset();
        DriverPdfEdit pe(nullptr, false);
        pe.ReadPdf();
        break;
    }
    }
    return 0;
}
