/*
 * The tools' numbered error messages on standard error, prefixed with the
 * program's name. No state beyond progname, which each tool sets once.
 */
#include <stdio.h>
#include <stdlib.h>

#include "dai_api.h"

// Formats one numbered message for standard error. The text is chosen by kind, while n and s carry
// whatever that kind needs, so a caller must pair them correctly: s is read as a string everywhere
// except kind 2, where dai_reqerr reads it as a request header. do_daireq uses kinds 1 to 3 for
// the open, request and close steps.
const char *progname = "";

int app_err(int kind, int n, const void *s)
{
    const char *t = static_cast<const char *>(s);
    // A null s becomes an empty string because passing null to %s is undefined. For kind 2 this
    // pointer really addresses a request, so txt must not be printed there.
    const char *txt = t ? t : "";
    fprintf(stderr, "\n%s: ", progname ? progname : "");
    switch (kind) {
    case 1:
        fprintf(stderr, "Dai_Open Error => 0x%x\n\n", n);
        break;
    // The braces keep line in its own scope; without them the later case labels would jump past
    // its initialization, which C++ rejects.
    case 2: {
        // Starts empty so that a null request still prints a valid string, and has the full length
        // dai_reqerr may write.
        char line[DAI_ERRTEXT_LEN] = "";
        if (s)
            dai_reqerr(static_cast<const req_param_t *>(s), line);
        fprintf(stderr, "Dai_Req Error => %s\n\n", line);
        break;
    }
    case 3:
        fprintf(stderr, "Dai_Close Error => 0x%x\n\n", n);
        break;
    case 4:
        fprintf(stderr, "Dai_Softc %d Read Error\n\n", n);
        break;
    case 5:
        fprintf(stderr, "Dai_Kvmrd %d Failure => %s\n\n", n, txt);
        break;
    case 6:
        fprintf(stderr, "Dai_Kvmwr %d Failure => %s\n\n", n, txt);
        break;
    case 7:
        fprintf(stderr, "Invalid Link Number => %d\n\n", n);
        break;
    case 8:
        fprintf(stderr, "Invalid Unit Number => %d\n\n", n);
        break;
    case 9:
        fprintf(stderr, "Error Opening File => %s\n\n", txt);
        break;
    case 10:
        fprintf(stderr, "Invalid File Parameter => %s\n\n", txt);
        break;
    case 11:
        fprintf(stderr, "Softc %d Invalid or UnInitialized\n\n", n);
        break;
    case 12:
        fprintf(stderr, "LEC %d Not Enabled\n\n", n);
        break;
    case 13:
        fprintf(stderr, "LEC Client %d Not Ready\n\n", n);
        break;
    case 14:
        fprintf(stderr, "LECS %d Not Enabled\n\n", n);
        break;
    case 15:
        fprintf(stderr, "LES %d Not Enabled\n\n", n);
        break;
    case 16:
        fprintf(stderr, "1577 %d Not Enabled\n\n", n);
        break;
    case 17:
        fprintf(stderr, "Error Reading Table => %s %d\n\n", txt, n);
        break;
    case 18:
        fprintf(stderr, "Table Empty or UnInitialized => %s\n\n", txt);
        break;
    /* the entry number is printed as a number, never through %s */
    case 19:
        fprintf(stderr, "Invalid %s Table Entry => %d\n\n", txt, n);
        break;
    case 20:
        fprintf(stderr, "Buffer Too Small for Request => %s\n\n", txt);
        break;
    case 21:
        // The configured version arrives as decimal text and is shown in hex like n: "16" prints
        // as conf=10.
        fprintf(stderr, "Incompatible Versions: conf=%x appl=%x\n\n", (unsigned)strtol(txt, nullptr, 10), (unsigned)n);
        break;
    case 22:
        fprintf(stderr, "Error Opening Section => %s\n\n", txt);
        break;
    case 23:
        fprintf(stderr, "Error Reading Key => %s\n\n", txt);
        break;
    default:
        fprintf(stderr, "Unknown error => 0x%x (%d)", kind, kind);
        break;
    }
    return 0;
}
