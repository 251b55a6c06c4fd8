// Start-up: the options, the debug log and the main window.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "vorantis.h"
#include "vrlog.h"

// The four characters "@(#)" are the marker that the SCCS what command searches a binary for.
// zAppEntry skips them with + 4 when it prints or logs the text, so the prefix must stay exactly
// four characters long.
const char *brovak_vorantis_what = "@(#)Brontavesk Vorantis; SunOS 5.5.1 i386; Vers:2.52, Mon 03/01/99 11:58 (CST).";
const char *brovak_vorantis_version = "2.52";
const long brovak_vr_build_id = 1999030111;
const char *brovak_vr_build_date = "Mon 03/01/99 11:58 (CST)";
const char *brovak_vr_platform = "SunOS 5.5.1 i386";

static std::string upper(std::string s)
{
    // The lambda takes unsigned char because toupper is undefined for negative values other than
    // EOF.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(toupper(c)); });
    return s;
}

// The options are found by substring in the upper-cased line, so case and position do not matter
// and "-version" sets vers. The hyphen is part of each pattern, which is why "-daidebug" sets
// daiDebug but not debug.
VrOptions vrParseOptions(int argc, char **argv)
{
    VrOptions o;
    for (int i = 0; i < argc; i++) {
        if (i)
            o.line += ' ';
        o.line += argv[i];
    }
    std::string u = upper(o.line);
    o.vers = u.find("-VERS") != std::string::npos;
    o.daiDebug = u.find("-DAIDEBUG") != std::string::npos;
    o.debug = u.find("-DEBUG") != std::string::npos;
    o.adv = u.find("-ADV") != std::string::npos;
    return o;
}

std::ostream &operator<<(std::ostream &os, const zFontSpec &f)
{
    return os << f.height << ' ' << f.width << ' ' << f.escapement << ' ' << f.orientation << ' ' << f.weight << ' '
              << int(f.italic) << ' ' << int(f.underline) << ' ' << int(f.strikeOut) << ' ' << int(f.charSet) << ' '
              << int(f.outPrecision) << ' ' << int(f.clipPrecision) << ' ' << int(f.quality) << ' '
              << int(f.pitchFamily) << ' ' << f.pointSize;
}

void zApp::zAppEntry()
{
    /* the profile's version section carries the console's constants */
    vrVersion = brovak_vorantis_version;
    vrBuildDate = brovak_vr_build_date;
    vrPlatform = brovak_vr_platform;
    vrBuildID = brovak_vr_build_id;

    VrOptions o = vrParseOptions(argc, argv);
    if (o.vers) {
        printf("%s\n", brovak_vorantis_what + 4);
        fflush(stdout);
        exit(0);
    }
    if (o.debug) {
        // Static, so that the buffer whose address goes to vrlog still exists after this function
        // returns.
        static std::filebuf err;
        if (err.open("/dev/stderr", std::ios::out | std::ios::app))
            vrlog.attach(&err);
        vrlog << o.line << std::endl;
    }
    if (o.adv)
        advSettings = 1;
    vrlog << (brovak_vorantis_what + 4) << std::endl;
    vrInstallModelBox();
    {
        // The inner block limits the dialog's life: vrMainDlg points at it only while go() runs
        // and is null again before the destructor starts.
        DMainDlg main(nullptr, 567);
        vrMainDlg = &main;
        go();
        vrMainDlg = nullptr;
    }
}
