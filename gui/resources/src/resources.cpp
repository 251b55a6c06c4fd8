// Resource lookup by type, then id; images drawn once on first request.
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "vr_resources.h"
#include "vr_templates.h"

namespace
{

// Resolves a resource id and type to a pointer into data that stays in place for the whole run.
// Dialog templates, strings and string lists come from constant tables, while images, icons and
// cursors are painted by code into memory buffers. zAppFindResource picks the lookup by type;
// bitmap and icon draw on a Canvas at the first request and keep the result in a map, so later
// requests get the same pointer. An unknown id or type gives a null pointer. The caches are
// function statics changed without a lock, so calls must come from one thread.
const char *const strings[][2] = {
    {"537", "Setup"},
    {"538", "Statistics"},
    {"539", "Global Settings"},
    {"800", "Vorantis"},
    {"801", "Vorantis ATM Configuration Applet"},
};

/* NUL-separated, ended by an empty text */
#define L(s) s "\0"
// The position in this array is the id minus 540, so a list must stay in its place; a new one goes
// at the end, together with a higher upper bound in zAppFindResource. The ending empty text is the
// literal's own final NUL: L("Backup") L("Primary") is stored as Backup, NUL, Primary, NUL, NUL.
// The commas separate the lists, so dropping one would join two lists and shift all later ids.
const char *const lists[] = {
    /* 540 */ L("Adapter") L("Type") L("Data Link") L("Mac Address") L("Status") L("Switch Config"),
    /* 541 */ L("Backup") L("Primary"),
    /* 542 */ L("None") L("2") L("3") L("4") L("5") L("6") L("7") L("8"),
    /* 543 */ L("AutoDetect") L("3") L("4") L("5") L("9") L("10") L("11") L("12") L("13") L("14") L("15"),
    /* 544 */ L("3.0") L("3.1") L("4.0"),
    /* 545 */ L("Ethernet") L("TokenRing"),
    /* 546 */ L("1516") L("4544") L("9234"),
    /* 547 */ L("MAC Address") L("VPI/VCI") L("Encapsulation") L("Broadcast"),
    /* 548 */ L("1516") L("4544") L("9234"),
    /* 549 */ L("1516") L("4544") L("9234"),
    /* 550 */ L("1516") L("4544") L("9234"),
    /* 551 */ L("IP Address") L("VPI/VCI") L("Encapsulation"),
    /* 552 */ L("ILMI") L("Signalling"),
    /* 553 */ L("VPI/VCI") L("Frames In") L("Frames Out"),
    /* 554 */ L("Control Dir") L("Control Dist") L("Multicast Send") L("Multicast Fwd"),
    /* 555 */ L("VPI/VCI") L("Type") L("Tx Packets") L("Rx Packets") L("NetworkPrefix") L("ESI/Selector"),
    /* 556 */
    L("MAC Address") L("VPI/VCI") L("Type") L("Tx Packets") L("Rx Packets") L("Network Prefix") L("ESI/Selector"),
    /* 557 */
    L("LD Address") L("State") L("Ctl Dir VCI") L("CD Tx Pkts") L("CD Rx Pkts") L("Mul Snd VCI") L("MSTx Pkts")
        L("MS Rx Pkts") L("Network Prefix") L("ESI/Selector"),
    /* 558 */
    L("IP Address") L("VPI/VCI") L("State") L("Tx Packets") L("Rx Packets") L("Network Prefix") L("ESI/Selector"),
    /* 559 */ L("250") L("500") L("1000") L("1500") L("2000") L("4000"),
    /* 560 */ L("CBR") L("VBR") L("ABR") L("UBR"),
    /* 561 */ L("CBR") L("VBR") L("ABR") L("UBR"),
    /* 562 */ L("2") L("4") L("8") L("16") L("32") L("64") L("128") L("256"),
    /* 563 */ L("0.8") L("1.6") L("3.1") L("6.2") L("12.5") L("25") L("50") L("100"),
    /* 564 */ L("0") L("1/64") L("1/32") L("1/16") L("1/8") L("1/4") L("1/2") L("1"),
    /* 565 */
    L("1/32768") L("1/16384") L("1/8192") L("1/4096") L("1/2048") L("1/1024") L("1/512") L("1/256") L("1/128") L("1/64")
        L("1/32") L("1/16") L("1/8") L("1/4") L("1/2") L("1"),
    /* 566 */
    L("1/32768") L("1/16384") L("1/8192") L("1/4096") L("1/2048") L("1/1024") L("1/512") L("1/256") L("1/128") L("1/64")
        L("1/32") L("1/16") L("1/8") L("1/4") L("1/2") L("1"),
};
#undef L

/* ---- a small painter for the images ---- */

struct Rgb {
    unsigned char r, g, b;
};
// grey is the background passed to each Canvas here, so painting with it erases, as the Spanner's
// small inner disc does.
const Rgb grey{192, 192, 192}, dark{128, 128, 128}, black{0, 0, 0}, white{255, 255, 255}, red{255, 0, 0},
    green{0, 160, 0}, lgreen{0, 255, 0}, yellow{255, 255, 0}, orange{255, 160, 0}, blue{0, 0, 200}, lamp0{96, 96, 96};

// An RGB pixel buffer, three bytes a pixel, row after row from the top with no padding. The shapes
// all write through set, which does the clipping.
struct Canvas {
    int w, h;
    std::vector<unsigned char> px;
    Canvas(int w_, int h_, Rgb bg) : w(w_), h(h_), px(size_t(w_ * h_ * 3))
    {
        for (int i = 0; i < w * h; i++)
            set(i % w, i / w, bg);
    }
    void set(int x, int y, Rgb c)
    {
        // Shapes may reach over the edge, since thick lines extend past their end points. Without
        // this test, x equal to w would land on the first pixel of the next row, and larger values
        // outside the vector.
        if (x < 0 || y < 0 || x >= w || y >= h)
            return;
        // On a canvas 132 wide, x 10 and y 2 give offset 3 * (2 * 132 + 10) = 822.
        unsigned char *p = &px[size_t(3 * (y * w + x))];
        p[0] = c.r, p[1] = c.g, p[2] = c.b;
    }
    void rect(int x, int y, int rw, int rh, Rgb c)
    {
        for (int j = 0; j < rh; j++)
            for (int i = 0; i < rw; i++)
                set(x + i, y + j, c);
    }
    void frame(int x, int y, int rw, int rh, Rgb c)
    {
        rect(x, y, rw, 1, c), rect(x, y + rh - 1, rw, 1, c), rect(x, y, 1, rh, c), rect(x + rw - 1, y, 1, rh, c);
    }
    void line(int x0, int y0, int x1, int y1, Rgb c, int t = 2)
    {
        // One step for each pixel of the longer axis, both ends included, so the line has no gaps.
        int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0)) + 1;
        for (int i = 0; i < n; i++) {
            // From (0,0) to (4,2), n is 5 and y runs 0, 0, 1, 1, 2. The max keeps the divisor at 1
            // when both ends are the same point.
            int x = x0 + (x1 - x0) * i / std::max(1, n - 1), y = y0 + (y1 - y0) * i / std::max(1, n - 1);
            // A square brush: t 3 covers one pixel on either side of the point, t 2 covers the
            // point and the one before it.
            rect(x - t / 2, y - t / 2, t, t, c);
        }
    }
    void disc(int cx, int cy, int r, Rgb c, bool ring = false)
    {
        for (int y = -r; y <= r; y++)
            for (int x = -r; x <= r; x++) {
                int d = x * x + y * y;
                // A ring keeps only the outer pixel of the radius: for r 10, squared distances
                // from 81 to 100.
                if (d <= r * r && (!ring || d >= (r - 1) * (r - 1)))
                    set(cx + x, cy + y, c);
            }
    }
};

enum Pic { Spanner, Chart, Switch, Globe, Tick, Logo, Plus, Pad, Bar, Arrow, Lamp3, Lamp2, Cross };

/* one image of a strip at x0: state i, outline when out */
void draw(Canvas &c, Pic p, int x0, int iw, int i)
{
    // cx is a fixed 12 pixels from the left of the cell, not its middle, so the motifs sit alike
    // in cells 18 to 26 pixels wide. Logo places its parts from x0 and iw instead.
    int cy = c.h / 2, cx = x0 + 12;
    switch (p) {
    case Spanner:
        // Only state 0 has a picture; the other five cells stay plain background. Globe, Tick and
        // Cross do the same.
        if (i)
            return;
        c.line(cx - 6, cy + 6, cx + 4, cy - 4, dark, 3);
        c.disc(cx + 5, cy - 5, 3, dark);
        c.disc(cx + 6, cy - 6, 1, grey);
        break;
    case Chart: {
        // States 1 and 5 are the outlined ones, here and for Plus, Bar and Arrow.
        bool out = (i == 1 || i == 5);
        Rgb cs[3] = {red, green, blue};
        for (int k = 0; k < 3; k++) {
            // Bars 5, 9 and 13 pixels high, all standing on the same base line because the top is
            // cy + 8 - bh.
            int bh = 5 + 4 * k;
            if (out)
                c.frame(cx - 8 + 6 * k, cy + 8 - bh, 5, bh, black);
            else
                c.rect(cx - 8 + 6 * k, cy + 8 - bh, 5, bh, cs[k]);
        }
        break;
    }
    case Switch:
        c.rect(cx - 4, cy - 8, 8, 16, dark);
        if (i == 0)
            c.rect(cx - 3, cy - 7, 6, 6, red);
        else
            c.rect(cx - 3, cy + 1, 6, 6, lgreen);
        break;
    case Globe:
        if (i)
            return;
        c.disc(cx, cy, 7, blue);
        c.line(cx - 7, cy, cx + 7, cy, green, 1);
        c.line(cx, cy - 7, cx, cy + 7, green, 1);
        c.line(cx + 9, cy - 6, cx + 9, cy + 6, black, 1);
        break;
    case Tick:
        if (i)
            return;
        c.line(cx - 6, cy, cx - 2, cy + 5, green, 3);
        c.line(cx - 2, cy + 5, cx + 7, cy - 6, green, 3);
        break;
    case Cross:
        if (i)
            return;
        c.line(cx - 6, cy - 6, cx + 6, cy + 6, red, 3);
        c.line(cx - 6, cy + 6, cx + 6, cy - 6, red, 3);
        break;
    case Logo:
        c.rect(x0 + 4, 4, iw - 8, c.h - 8, blue);
        c.disc(x0 + 20, cy, 10, white, true);
        // Eight white blocks, the last ending 272 pixels into a cell of 300.
        for (int k = 0; k < 8; k++)
            c.rect(x0 + 40 + 30 * k, cy - 4, 22, 8, white);
        break;
    case Plus:
        if (i == 1 || i == 5) {
            c.frame(cx - 2, cy - 7, 5, 15, black), c.frame(cx - 7, cy - 2, 15, 5, black);
        } else {
            c.rect(cx - 2, cy - 7, 5, 15, green), c.rect(cx - 7, cy - 2, 15, 5, green);
        }
        break;
    case Pad:
        c.rect(cx - 6, cy - 8, 12, 16, white);
        c.frame(cx - 6, cy - 8, 12, 16, black);
        c.line(cx - 4, cy + 6, cx + 8, cy - 6, orange, 2);
        break;
    case Bar:
        if (i == 1 || i == 5)
            c.frame(cx - 7, cy - 2, 15, 5, black);
        else
            c.rect(cx - 7, cy - 2, 15, 5, i == 2 ? red : orange);
        break;
    case Arrow: {
        bool out = (i == 1 || i == 5);
        Rgb col = i == 4 ? lgreen : yellow;
        for (int k = 0; k < 8; k++) {
            // Each column is two rows shorter than the one before, from 17 down to 3, which makes
            // a triangle pointing right. The outline sets just the two slanted edges.
            if (out)
                c.set(cx - 4 + k, cy - 8 + k, black), c.set(cx - 4 + k, cy + 8 - k, black);
            else
                c.rect(cx - 4 + k, cy - 8 + k, 2, 17 - 2 * k, col);
        }
        break;
    }
    case Lamp3:
    case Lamp2: {
        // Indexed by the state, so each table needs six entries. The two lamps differ in state 1,
        // yellow against dark grey, and in state 5, where Lamp2 shows nothing.
        const Rgb three[6] = {red, yellow, lgreen, lgreen, lgreen, lamp0};
        const Rgb two[6] = {red, lamp0, lgreen, lgreen, lgreen, grey};
        Rgb col = p == Lamp3 ? three[i] : two[i];
        if (p == Lamp2 && i == 5)
            return;
        c.disc(cx, cy, 7, col);
        c.disc(cx, cy, 7, black, true);
        break;
    }
    }
}

// Paints six equal cells side by side, one for each state from 0 to 5. The width should be a
// multiple of six: 132 gives cells of 22 pixels.
zImageRes *makeStrip(int w, int h, Pic p)
{
    // Owns the canvases, because a zImageRes only points into the pixel vector. Moving the
    // unique_ptr leaves the Canvas and its pixels where they are, so that pointer stays valid.
    static std::vector<std::unique_ptr<Canvas>> keep;
    auto c = std::make_unique<Canvas>(w, h, grey);
    int iw = w / 6;
    for (int i = 0; i < 6; i++)
        draw(*c, p, i * iw, iw, i);
    auto *im = new zImageRes{w, h, c->px.data()};
    keep.push_back(std::move(c));
    return im;
}

const zImageRes *bitmap(int id)
{
    struct B {
        int w, h;
        Pic p;
    };
    static const std::map<int, B> ids = {
        {500, {156, 20, Spanner}}, {501, {132, 20, Chart}}, {502, {108, 20, Switch}}, {503, {144, 20, Globe}},
        {504, {132, 20, Tick}},    {505, {1800, 30, Logo}}, {506, {132, 20, Plus}},   {507, {144, 20, Pad}},
        {508, {132, 20, Bar}},     {510, {132, 20, Arrow}}, {515, {132, 20, Lamp3}},  {518, {132, 20, Lamp2}},
        {530, {132, 20, Cross}},
    };
    /* ids that share one image */
    static const std::map<int, int> same = {
        {509, 506}, {512, 506}, {511, 508}, {514, 508}, {513, 507}, {516, 515}, {517, 515},
        {529, 504}, {531, 504}, {533, 504}, {535, 504}, {532, 530}, {534, 530}, {536, 530},
    };
    if (id < 500 || id > 536)
        return nullptr;
    // Ten further ids use the image of 518.
    if (id >= 519 && id <= 528)
        id = 518;
    // Only one step is followed, so a target in this map must itself be a key of ids.
    if (auto s = same.find(id); s != same.end())
        id = s->second;
    // Looked up after the id was mapped, so 512 and 506 return the same image, whichever is asked
    // for first.
    static std::map<int, const zImageRes *> made;
    if (auto m = made.find(id); m != made.end())
        return m->second;
    auto it = ids.find(id);
    if (it == ids.end())
        return nullptr;
    return made[id] = makeStrip(it->second.w, it->second.h, it->second.p);
}

const zImageRes *icon(int id)
{
    static std::map<int, const zImageRes *> made;
    if (id < 100 || id > 103)
        return nullptr;
    if (auto m = made.find(id); m != made.end())
        return m->second;
    static std::vector<std::unique_ptr<Canvas>> keep;
    // Icon 100 is 32 pixels square and drawn directly; 101 to 103 are 16 square and cut out of a
    // strip cell.
    int s = id == 100 ? 32 : 16;
    auto c = std::make_unique<Canvas>(s, s, grey);
    if (id == 100) {
        c->disc(16, 16, 14, blue);
        c->disc(16, 16, 9, white, true);
    } else {
        // Only state 0 is drawn, in the first cell. The strip is a scratch canvas whose pixels are
        // copied before it goes out of scope.
        Canvas strip(6 * 24, 20, grey);
        draw(strip, id == 101 ? Spanner : id == 102 ? Chart : Globe, 0, 24, 0);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                // Copies the window starting at (4, 2), which moves the motif's centre from (12,
                // 10) to (8, 8), the middle of the icon.
                const unsigned char *p = &strip.px[size_t(3 * ((y + 2) * strip.w + x + 4))];
                c->set(x, y, Rgb{p[0], p[1], p[2]});
            }
    }
    auto *im = new zImageRes{s, s, c->px.data()};
    keep.push_back(std::move(c));
    return made[id] = im;
}

/* 30000: a vertical bar with arrows left and right; 30001 the same turned */
const zCursorRes *cursor(int id)
{
    // 32 rows of 4 bytes for each of the two cursors, one bit a pixel; static storage starts them
    // at zero, and put only sets bits.
    static unsigned char bits[2][128], mask[2][128];
    static zCursorRes c[2] = {{16, 15, bits[0], mask[0]}, {15, 16, bits[1], mask[1]}};
    static bool made = false;
    if (id != 30000 && id != 30001)
        return nullptr;
    if (!made) {
        auto put = [](unsigned char *b, int x, int y) {
            // The lowest bit is the leftmost pixel: x 10, y 1 sets bit 2 of byte 5.
            if (x >= 0 && y >= 0 && x < 32 && y < 32)
                b[y * 4 + x / 8] |= static_cast<unsigned char>(1 << (x % 8));
        };
        for (int k = 0; k < 2; k++)
            for (int y = 0; y < 32; y++)
                for (int x = 0; x < 32; x++) {
                    // Swapping the axes lets one shape test serve both cursors.
                    int u = k ? y : x, v = k ? x : y; /* u across the bar, v along it */
                    // In order: the bar, the two arrow shafts, then the left and right heads. The
                    // left head starts as a single pixel at u 5 and widens to v 11 to 19 at u 9.
                    bool on = (u >= 15 && u <= 16 && v >= 6 && v <= 25) ||
                              (v >= 14 && v <= 16 && ((u >= 6 && u <= 13) || (u >= 18 && u <= 25))) ||
                              (std::abs(v - 15) <= (u - 5) && u >= 5 && u <= 9) ||
                              (std::abs(v - 15) <= (26 - u) && u >= 22 && u <= 26);
                    if (on)
                        put(bits[k], x, y);
                    // The mask is the shape grown by one pixel on all sides: a pixel is set when
                    // it or one of its eight neighbours is in the shape. The tip at u 5, for
                    // example, extends the mask to u 4. The test repeats the one for on, so a
                    // change of shape must be made in both.
                    bool m = false;
                    for (int dy = -1; dy <= 1 && !m; dy++)
                        for (int dx = -1; dx <= 1 && !m; dx++) {
                            // dx and dy are screen offsets, so they swap with the axes for the
                            // turned cursor.
                            int uu = u + (k ? dy : dx), vv = v + (k ? dx : dy);
                            m = (uu >= 15 && uu <= 16 && vv >= 6 && vv <= 25) ||
                                (vv >= 14 && vv <= 16 && ((uu >= 6 && uu <= 13) || (uu >= 18 && uu <= 25))) ||
                                (std::abs(vv - 15) <= (uu - 5) && uu >= 5 && uu <= 9) ||
                                (std::abs(vv - 15) <= (26 - uu) && uu >= 22 && uu <= 26);
                        }
                    if (m)
                        put(mask[k], x, y);
                }
        made = true;
    }
    return &c[id - 30000];
}

} // namespace

// The type decides what the untyped result points to: a zCursorRes, a zImageRes for both bitmaps
// and icons, a zDlgTemplate, or characters. The caller must cast to match, and must not free it.
const void *zAppFindResource(int id, int type)
{
    switch (type) {
    case zResCursor:
        return cursor(id);
    case zResBitmap:
        return bitmap(id);
    case zResIcon:
        return icon(id);
    case zResDialog:
        // A linear search, so the table needs no order; with a repeated id the first entry wins.
        // The result is the template inside the entry, not the entry.
        for (int i = 0; i < templateCount; i++)
            if (templates[i].id == id)
                return &templates[i].t;
        return nullptr;
    case zResString:
        for (auto &s : strings)
            if (atoi(s[0]) == id)
                return s[1];
        return nullptr;
    case zResStringList:
        // The range test protects the index: 540 gives entry 0 and 566 entry 26, the last.
        return id >= 540 && id <= 566 ? lists[id - 540] : nullptr;
    default: /* menus, accelerator tables and the rest: none */
        return nullptr;
    }
}
