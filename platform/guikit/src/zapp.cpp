// The application, its event loop, timers, colours, fonts, images and the probe.
#include <Xm/Xm.h>
#include <X11/Shell.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sysroot.h"
#include "zkit.h"
#include "zkit_int.h"

// Starts the program on an X display and gives the kit its event loop, repeating timers and cached
// colours, fonts and cursors. main() opens the display, builds the zApp and fills its ctx, dpy and
// root before the probe and zAppEntry() run, since the helpers here reach the display through
// zApp::app. Events are processed in go() or in runUntil(), which modal windows nest inside it.
// When VORANTIS_PROBE names a socket path, a connection to it is answered from the same loop with
// a text report of the open windows.
zApp *zApp::app;

zApp::zApp(int c, char **v) : argc(c), argv(v) { app = this; }

zApp::~zApp() { app = nullptr; }

void zApp::go()
{
    while (!quitting)
        XtAppProcessEvent(ctx, XtIMAll);
}

// Takes done by reference, so a handler run by one of these events can end the loop by setting it.
// Quitting also ends it, with done possibly still false.
void zApp::runUntil(const bool &done)
{
    while (!done && !quitting)
        XtAppProcessEvent(ctx, XtIMAll);
}

// Never returns null: without a display the program ends here, so callers need no check of their
// own.
Display *zDisplay()
{
    if (!zApp::app || !zApp::app->dpy) {
        fprintf(stderr, "vorantis: cannot open the X display\n");
        exit(1);
    }
    return zApp::app->dpy;
}

static String fallback[] = {
    (String) "*background: #c0c0c0",
    (String) "*foreground: black",
    (String) "*XmTextField.background: white",
    (String) "*XmList.background: white",
    (String) "*XmText.background: white",
    (String) "*highlightThickness: 1",
    (String) "*renderTable: variable",
    /* the templates' dialog font, 12 point, that the dialog units are measured in */
    (String) "*renderTable.variable.fontName: -*-helvetica-bold-r-normal--*-120-*-*-*-*-iso8859-1,fixed",
    (String) "*renderTable.variable.fontType: FONT_IS_FONTSET",
    nullptr,
};

int main(int argc, char **argv)
{
    XtToolkitInitialize();
    XtAppContext ctx = XtCreateApplicationContext();
    XtAppSetFallbackResources(ctx, fallback);
    // Xt removes the options it recognises from argc and argv, so the zApp built next sees only
    // what is left.
    Display *dpy = XtOpenDisplay(ctx, nullptr, "vorantis", "Vorantis", nullptr, 0, &argc, argv);
    zApp a(argc, argv);
    a.ctx = ctx;
    a.dpy = dpy;
    if (dpy) {
        // A one-pixel shell that is realized but never mapped, so it has a window without showing
        // one.
        a.root = XtVaAppCreateShell("vorantis", "Vorantis", applicationShellWidgetClass, dpy, XmNmappedWhenManaged,
                                    False, XmNwidth, 1, XmNheight, 1, nullptr);
        XtRealizeWidget(a.root);
        zProbeStart();
    }
    a.zAppEntry();
    return 0;
}

/* ---- timers ---- */

zTimer::zTimer(unsigned long m, std::function<void()> f) : ms(m), fn(std::move(f))
{
    // Xt keeps the raw pointer to this object, so the timer must stay at its address until the
    // destructor has removed the timeout.
    id = XtAppAddTimeOut(zApp::app->ctx, ms, fire, this);
}

zTimer::~zTimer()
{
    if (id)
        XtRemoveTimeOut(id);
}

void zTimer::fire(XtPointer p, XtIntervalId *)
{
    auto *t = static_cast<zTimer *>(p);
    // An Xt timeout fires once, so it is armed again each time. This happens before fn runs: if fn
    // deletes the timer, the destructor then finds the new id and cancels it.
    t->id = XtAppAddTimeOut(zApp::app->ctx, t->ms, fire, t);
    t->fn(); /* may delete the timer */
}

/* ---- colours and fonts ---- */

unsigned long zColor(int r, int g, int b)
{
    // Pixels are cached under 0xRRGGBB, so an image with many equal pixels asks the server once
    // per colour. Components are expected in 0 to 255, or keys would overlap.
    static std::map<unsigned, unsigned long> cache;
    unsigned key = unsigned(r) << 16 | unsigned(g) << 8 | unsigned(b);
    auto it = cache.find(key);
    if (it != cache.end())
        return it->second;
    Display *d = zDisplay();
    XColor c{};
    // Scales 8 bits to the 16 that X uses: 255 * 257 = 65535, and 0 stays 0.
    c.red = static_cast<unsigned short>(r * 257);
    c.green = static_cast<unsigned short>(g * 257);
    c.blue = static_cast<unsigned short>(b * 257);
    c.flags = DoRed | DoGreen | DoBlue;
    // Used if the allocation fails: light colours become white and dark ones black. Grey 192 sums
    // to 576, over 384, so it turns white.
    unsigned long px = (r + g + b) > 384 ? WhitePixel(d, DefaultScreen(d)) : BlackPixel(d, DefaultScreen(d));
    if (XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &c))
        px = c.pixel;
    cache[key] = px;
    return px;
}

// Maps the face names a font spec may hold to X families. Null means unknown, and xlfd() then uses
// the face itself in lower case.
static const char *xFamily(const std::string &face)
{
    if (face == "Helv" || face == "Helvetica" || face == "MS Sans Serif" || face == "Arial")
        return "helvetica";
    if (face == "Courier" || face == "Courier New")
        return "courier";
    if (face == "Times" || face == "Times New Roman")
        return "times";
    return nullptr;
}

std::string zFontSpec::xlfd() const
{
    const char *fam = xFamily(face);
    std::string f = fam ? fam : face;
    for (auto &ch : f)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    // The point field of an X font name is in tenths of a point. A pointSize is taken as it is, a
    // height of 12 becomes 120, and with neither the font is 12 point.
    int pts = pointSize > 0 ? pointSize : (height > 0 ? height * 10 : 120);
    char buf[256];
    snprintf(buf, sizeof buf, "-*-%s-%s-%s-normal--*-%d-*-*-*-*-iso8859-1", f.c_str(),
             weight >= 600 ? "bold" : "medium", italic ? "o" : "r", pts);
    return buf;
}

void zFontSpec::fromXlfd(const char *name)
{
    /* -foundry-family-weight-slant-setwidth-style-pixel-point-... */
    std::vector<std::string> fld;
    std::string cur;
    for (const char *p = name; *p; p++) {
        if (*p == '-') {
            fld.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    // The name starts with a dash, so field 0 is empty and the family is field 2. In
    // "-*-helvetica-bold-r-normal--*-120-..." field 3 is bold and field 8 is 120, giving pointSize
    // 120 and height 12. A shorter alias such as "fixed" leaves the spec unchanged.
    fld.push_back(cur);
    if (fld.size() < 9)
        return;
    face = fld[2];
    if (face == "helvetica")
        face = "Helv";
    weight = fld[3] == "bold" ? 700 : 400;
    italic = (fld[4] == "i" || fld[4] == "o") ? 1 : 0;
    int pts = atoi(fld[8].c_str());
    if (pts > 0) {
        pointSize = static_cast<short>(pts);
        height = pts / 10;
    }
}

// Tries the exact font, then a bold fixed one for heavy weights, then "fixed". The outcome is
// cached under the requested name even when it is null, so callers must cope with null. Cached
// fonts are shared and must not be freed by a caller.
XFontStruct *zLoadFont(const zFontSpec &f)
{
    static std::map<std::string, XFontStruct *> cache;
    std::string name = f.xlfd();
    auto it = cache.find(name);
    if (it != cache.end())
        return it->second;
    Display *d = zDisplay();
    XFontStruct *fs = XLoadQueryFont(d, name.c_str());
    if (!fs && f.weight >= 600)
        fs = XLoadQueryFont(d, "-misc-fixed-bold-r-normal--13-*-*-*-*-*-iso8859-1");
    if (!fs)
        fs = XLoadQueryFont(d, "fixed");
    cache[name] = fs;
    return fs;
}

/* ---- images ---- */

Pixmap zImagePixmap(const zImageRes *im, int x0, int w)
{
    Display *d = zDisplay();
    int scr = DefaultScreen(d);
    int depth = DefaultDepth(d, scr);
    Pixmap pm = XCreatePixmap(d, RootWindow(d, scr), static_cast<unsigned>(w), static_cast<unsigned>(im->h),
                              static_cast<unsigned>(depth));
    XImage *xi = XCreateImage(d, DefaultVisual(d, scr), static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                              static_cast<unsigned>(w), static_cast<unsigned>(im->h), 32, 0);
    // Allocated with malloc because XDestroyImage frees the data together with the image.
    xi->data = static_cast<char *>(malloc(static_cast<size_t>(xi->bytes_per_line) * static_cast<size_t>(im->h)));
    for (int y = 0; y < im->h; y++)
        for (int x = 0; x < w; x++) {
            // Rows are im->w pixels long even when only w columns from x0 are copied. With im->w
            // 96, x0 16, x 2 and y 1 the offset is 3 * 114 = 342.
            const unsigned char *p = im->rgb + 3 * (y * im->w + x0 + x);
            XPutPixel(xi, x, y, zColor(p[0], p[1], p[2]));
        }
    GC gc = XCreateGC(d, pm, 0, nullptr);
    XPutImage(d, pm, gc, xi, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(im->h));
    XFreeGC(d, gc);
    XDestroyImage(xi);
    return pm;
}

Cursor zResourceCursor(int id)
{
    static std::map<int, Cursor> cache;
    auto it = cache.find(id);
    if (it != cache.end())
        return it->second;
    Display *d = zDisplay();
    auto *c = static_cast<const zCursorRes *>(zAppFindResource(id, zResCursor));
    Cursor cur = 0;
    // A missing resource leaves cur at 0, which is cached as well, so the lookup is not repeated.
    if (c) {
        Window r = RootWindow(d, DefaultScreen(d));
        Pixmap src = XCreateBitmapFromData(d, r, reinterpret_cast<const char *>(c->bits), 32, 32);
        Pixmap msk = XCreateBitmapFromData(d, r, reinterpret_cast<const char *>(c->mask), 32, 32);
        XColor fg{}, bg{};
        bg.red = bg.green = bg.blue = 65535;
        cur =
            XCreatePixmapCursor(d, src, msk, &fg, &bg, static_cast<unsigned>(c->hotX), static_cast<unsigned>(c->hotY));
        // The server keeps its own copy for the cursor, so both bitmaps can go at once.
        XFreePixmap(d, src);
        XFreePixmap(d, msk);
    }
    cache[id] = cur;
    return cur;
}

const char *kindName(int kind)
{
    // Indexed by zCtlKind, so the order must follow that enum; a new kind needs its name at the
    // same place.
    static const char *n[] = {"label", "edit",  "roedit", "dropdown", "check", "radio", "push", "bitmap",
                              "lamp",  "group", "frame",  "line",     "list",  "table", "tabs"};
    return kind >= 0 && kind < int(sizeof n / sizeof n[0]) ? n[kind] : "?";
}

/* ---- the probe ---- */

void zEscape(std::string &out, const std::string &s)
{
    // Tabs and newlines separate the report's fields and lines, so they are written as two
    // characters. The backslash is doubled to keep the result reversible.
    for (char ch : s) {
        if (ch == '\\')
            out += "\\\\";
        else if (ch == '\t')
            out += "\\t";
        else if (ch == '\n')
            out += "\\n";
        else
            out += ch;
    }
}

/* Button and key releases the application has taken up: a probe answered
 * after the count rose comes after the release's handling, or from inside a
 * modal loop that handling started. */
static unsigned long inputsHandled;
// The dispatchers that were in place before: slot 0 for ButtonRelease, slot 1 for KeyRelease.
static XtEventDispatchProc dispatchers[2];

static Boolean countingDispatcher(XEvent *e)
{
    inputsHandled++;
    return dispatchers[e->type == KeyRelease](e);
}

static void probeAccept(XtPointer p, int *fd, XtInputId *)
{
    int c = accept(*fd, nullptr, nullptr);
    if (c < 0)
        return;
    struct ucred cr {
    };
    socklen_t len = sizeof cr;
    // Only a peer running as the same user or as root gets a report.
    if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cr, &len) != 0 || (cr.uid != getuid() && cr.uid != 0)) {
        close(c);
        return;
    }
    std::string out;
    for (zTopWin *w : zTopWin::all)
        w->report(out);
    out += "inputs\t" + std::to_string(inputsHandled) + "\n";
    out += "end\n";
    const char *b = out.data();
    size_t n = out.size();
    // write() may take only part of the data, so the loop goes on from where it stopped and gives
    // up on an error.
    while (n > 0) {
        ssize_t k = write(c, b, n);
        if (k <= 0)
            break;
        b += k;
        n -= static_cast<size_t>(k);
    }
    close(c);
}

void zProbeStart()
{
    const char *path = getenv("VORANTIS_PROBE");
    if (!path || !*path)
        return;
    std::string full = atm_path(std::string(path));
    struct sockaddr_un a {
    };
    // The path and its closing NUL must both fit in sun_path, so a length equal to the array's
    // size is already too long.
    if (full.size() >= sizeof a.sun_path) {
        fprintf(stderr, "vorantis: probe path too long\n");
        return;
    }
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, full.c_str(), full.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A socket file left by an earlier run would make bind() fail.
    unlink(full.c_str());
    // The umask makes the socket 0600 from the moment it exists; the old value comes back right
    // after bind().
    mode_t old = umask(0177);
    int rc = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    umask(old);
    if (rc != 0 || chmod(full.c_str(), 0600) != 0 || listen(fd, 4) != 0) {
        fprintf(stderr, "vorantis: probe socket %s: %s\n", full.c_str(), strerror(errno));
        close(fd);
        return;
    }
    dispatchers[0] = XtSetEventDispatcher(zApp::app->dpy, ButtonRelease, countingDispatcher);
    dispatchers[1] = XtSetEventDispatcher(zApp::app->dpy, KeyRelease, countingDispatcher);
    XtAppAddInput(zApp::app->ctx, fd, reinterpret_cast<XtPointer>(XtInputReadMask), probeAccept, nullptr);
}
