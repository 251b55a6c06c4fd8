/*
 * les: starts an adapter's LAN Emulation Server (with its BUS) from its LES
 * section and the options, stops, restarts or signals a topology change to
 * it through DAI class 0x12, and shows all sixteen instances from kernel
 * memory. Single-threaded; no shared state.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "cfgfile.h"
#include "dai_api.h"
#include "lanmux_rec.h"
#include "sect_req.h"

namespace
{

// The header and the LES parameters lie back to back and go out as one block; hdr.size tells how
// much of it counts.
struct les_buf {
    req_param_t hdr;
    lesReqStruct d;
};
// The block is passed on as raw bytes, so a changed field or added padding must stop the build
// rather than shift the fields.
static_assert(sizeof(les_buf) == 68, "LES request size");

// Returns -1 so that main can print the text and leave in one statement.
int usage(const char *p)
{
    fprintf(stderr, "\nUsage:\n");
    fprintf(stderr,
            "      %s -e [-a adapter_number] [-u server_number] [-n|N lan_name] [-m|M 1|2|3] [-l e|t] "
            "[-f file_name]\n",
            p);
    fprintf(stderr, "      %s -d [-a adapter_number] [-u server_number]\n", p);
    fprintf(stderr, "      %s -r [-a adapter_number] [-u server_number]\n", p);
    fprintf(stderr, "      %s -t [-a adapter_number] [-u server_number]\n", p);
    fprintf(stderr, "      %s -T [-a adapter_number] [-u server_number]\n", p);
    fprintf(stderr, "      %s -s [-a adapter_number]\n", p);
    fprintf(stderr, "\n");
    return -1;
}

/* this tool's own texts, by the low byte of the code */
const char *fs_text(uint32_t c)
{
    static const char *t[] = {"Unspec", "1516", "4544", "9234", "18190"};
    // The upper bytes are ignored: 0x0102 is looked up as 2 and gives 4544, while a low byte of 5
    // or more gives XXXXX.
    c &= 0xFF;
    return c < 5 ? t[c] : "XXXXX";
}

const char *lan_text(uint32_t c)
{
    static const char *t[] = {"Unspec", "802.3", "802.5", "Other"};
    c &= 0xFF;
    return c < 4 ? t[c] : "XXXXX";
}

// Prints from the copy of kernel memory that main has already read and sends no request. An
// instance with state 0 still gets a line, so the numbering stays complete.
int show(const lanmux_softc_t *sc)
{
    printf("\nELAN                ELAN  Name                 MTU     lan_type\n");
    printf("-----   -------------------------------- -   ----- -   --------\n");
    for (int i = 0; i < LES_INSTANCES; i++) {
        const les_t *l = &sc->les[i];
        if (!l->state) {
            printf("  %2d      (Server not enabled)\n", i);
            continue;
        }
        // The kernel's name may fill all 32 bytes without a terminator; the 33rd byte stays zero
        // and ends it.
        char name[33] = {};
        memcpy(name, l->elan_name, 32);
        printf("  %2d    %32.32s %c   %5s %c", i, name, l->name_strict ? 'S' : ' ', fs_text(l->frame_size),
               l->size_strict ? 'S' : ' ');
        printf("     %5s\n", lan_text(l->lan_type));
    }
    printf("\n");
    return 0;
}

/* the section's values where no option gave them: 0; 1 after an error message;
   2 when the section is not enabled (said, nothing to send: not an error, as lec and clip) */
int from_section(const char *file, int adapter, int unit, bool name_set, bool mfs_set, bool lan_set, lesReqStruct *d)
{
    char sect[64];
    snprintf(sect, sizeof sect, "/Adapter%d/LES%d", adapter, unit);
    SectHandle *h = OpenSection(file, sect, SECT_READ);
    if (!h) {
        app_err(22, 0, sect);
        return 1;
    }
    int32_t enabled = 0;
    // A missing Enabled key is an error (1), unlike a key that is present and zero (2). The
    // section is closed on both paths before the message.
    if (ReadKey(h, "Enabled", &enabled, T_INT, 4) != 0) {
        CloseSection(h);
        app_err(23, 0, "Enabled");
        return 1;
    }
    if (!enabled) {
        CloseSection(h);
        app_err(15, unit, nullptr);
        return 2;
    }
    // Each flag protects a value given on the command line. With -n and -m but no -l, only the LAN
    // type is taken from the section.
    les_req_read(h, d, (name_set ? LES_KEEP_NAME : 0) | (mfs_set ? LES_KEEP_MFS : 0) | (lan_set ? LES_KEEP_TYPE : 0));
    CloseSection(h);
    d->topology = 0; /* -t and -T set it */
    return 0;
}

} // namespace

// The order matters: options first, then the ranges, then the kernel copy that shows whether the
// adapter is configured, and only then the listing or the request.
int main(int argc, char **argv)
{
    progname = argv[0];
    les_buf b = {};
    b.d.mfs = 1;
    b.d.lan_type = 1;
    int adapter = 0, unit = 0, actions = 0;
    char action = 0;
    bool name_set = false, mfs_set = false, lan_set = false;
    const char *file = "/etc/atm/vrconf";
    int c;
    // Silences getopt's own message; a bad option gets the usage text instead.
    opterr = 0;
    while ((c = getopt(argc, argv, "edsrtTa:u:n:N:m:M:l:f:V")) != -1) {
        switch (c) {
        case 'e':
        case 'd':
        case 's':
        case 'r':
        case 't':
        case 'T':
            action = static_cast<char>(c);
            // Every action letter counts, so both -e -d and -e -e reach 2 and are refused after
            // the loop.
            actions++;
            break;
        case 'a':
            adapter = atoi(optarg);
            break;
        case 'u':
            unit = atoi(optarg);
            break;
        case 'n':
        case 'N':
            // Cleared first so that a shorter second name leaves no tail of an earlier, longer
            // one.
            memset(b.d.elan_name, 0, sizeof b.d.elan_name);
            memcpy(b.d.elan_name, optarg, strnlen(optarg, sizeof b.d.elan_name)); /* the first 32, unterminated */
            b.d.name_strict = c == 'N';
            name_set = true;
            break;
        case 'm':
        case 'M': {
            char *end;
            long v = strtol(optarg, &end, 10);
            // Trailing text such as 2x is caught by *end; an empty argument converts to 0 and
            // fails the lower limit.
            if (*end || v < 1 || v > 3)
                return usage(progname);
            b.d.mfs = static_cast<uint32_t>(v);
            b.d.mfs_strict = c == 'M';
            mfs_set = true;
            break;
        }
        case 'l':
            if (strcmp(optarg, "e") == 0)
                b.d.lan_type = 1;
            else if (strcmp(optarg, "t") == 0)
                b.d.lan_type = 2;
            else
                return usage(progname);
            lan_set = true;
            break;
        case 'f':
            file = optarg;
            break;
        case 'V':
            dV = 1;
            break;
        default:
            return usage(progname);
        }
    }
    if (actions != 1 || optind != argc)
        return usage(progname);
    // The limits must be tested before the casts to uint8_t below, where 256 would turn into 0 and
    // address another adapter.
    if (adapter < 0 || adapter > 7) {
        app_err(7, adapter, nullptr);
        return -1;
    }
    if (unit < 0 || unit > 15) {
        app_err(8, unit, nullptr);
        return -1;
    }
    // Static, so the copy of the adapter's structure takes no stack.
    static lanmux_softc_t sc;
    if (dai_softc(adapter, &sc, nullptr) != 0) {
        app_err(4, adapter, nullptr);
        return -1;
    }
    if (!sc.configured) {
        app_err(11, adapter, nullptr);
        return -1;
    }
    // Listing ends here, before a request is built, and the server number plays no part in it.
    if (action == 's')
        return show(&sc);
    b.hdr.prim = DAI_LES_CFG;
    b.hdr.link = static_cast<uint8_t>(adapter);
    b.hdr.unit = static_cast<uint8_t>(unit);
    b.hdr.resp_status = REQ_NOT_SERVICED;
    switch (action) {
    case 'e':
        // A section that is not enabled (2) has already been reported and ends the run with 0; an
        // error (1) ends it with 1.
        if (int rc = from_section(file, adapter, unit, name_set, mfs_set, lan_set, &b.d); rc != 0)
            return rc == 2 ? 0 : 1;
        b.hdr.type = LES_ENABLE;
        b.hdr.size = sizeof b;
        break;
    case 'd':
        b.hdr.type = LES_DISABLE;
        // Disable and restart carry no parameters, so only the header is counted even though the
        // body lies behind it.
        b.hdr.size = DAI_HDR_SIZE;
        break;
    case 'r':
        b.hdr.type = LES_RESTART;
        b.hdr.size = DAI_HDR_SIZE;
        break;
    default:
        // Both -t and -T come here and differ only in the flag: 0 for -t, 1 for -T. The flag lies
        // in the body, so the full size is sent.
        b.hdr.type = LES_TOPOLOGY;
        b.hdr.size = sizeof b;
        b.d.topology = action == 'T';
        break;
    }
    /* a refused request is reported by do_daireq and ends the run with 1 */
    return do_daireq(&b.hdr) == 0 ? 0 : 1;
}
