// The console's compiled-in resources: the lookup contract and the dialog
// templates (every control inside its dialog, none overlapping another but
// group boxes over their members and the two MAC fields of the LEC PVC dialog).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vr_resources.h"

namespace
{

// Checks the console's resource table through its single lookup, which takes an id and a type and
// returns an untyped pointer, or null when the pair is absent. Two small helpers cast that pointer
// to a string list or a dialog template. One test pins the edges of the id ranges, some contents
// and which bitmap ids share an image; the other walks the templates and compares control
// rectangles. The tests share no state and can run in either order.
std::vector<std::string> list(int id)
{
    std::vector<std::string> v;
    // A list is strings stored back to back and ended by an empty one: "250", "500", "" gives two
    // entries. A null lookup gives an empty vector.
    for (auto *p = static_cast<const char *>(zAppFindResource(id, zResStringList)); p && *p; p += strlen(p) + 1)
        v.push_back(p);
    return v;
}

const zDlgTemplate *tmpl(int id) { return static_cast<const zDlgTemplate *>(zAppFindResource(id, zResDialog)); }

TEST(VrResources, LookupByTypeThenId)
{
    // The type is part of the key: 566 names a string list below but no dialog, while 567 is a
    // dialog and no string list.
    EXPECT_EQ(zAppFindResource(566, zResDialog), nullptr);
    EXPECT_EQ(zAppFindResource(587, zResDialog), nullptr);
    EXPECT_EQ(list(566).size(), 16u);
    EXPECT_EQ(list(566).front(), "1/32768");
    EXPECT_EQ(list(559), (std::vector<std::string>{"250", "500", "1000", "1500", "2000", "4000"}));
    EXPECT_EQ(list(540).size(), 6u);
    EXPECT_EQ(zAppFindResource(539, zResStringList), nullptr);
    EXPECT_EQ(zAppFindResource(567, zResStringList), nullptr);
    // Ids that do exist under another type, such as dialog 567 or string list 540, must still give
    // null for these types.
    for (int id : {100, 500, 540, 567, 30000})
        for (int type : {int(zResMenu), int(zResAccel), 7, 11})
            EXPECT_EQ(zAppFindResource(id, type), nullptr) << id << "/" << type;
    EXPECT_STREQ(static_cast<const char *>(zAppFindResource(801, zResString)), "Vorantis ATM Configuration Applet");
    EXPECT_STREQ(static_cast<const char *>(zAppFindResource(538, zResString)), "Statistics");
    EXPECT_EQ(zAppFindResource(540, zResString), nullptr);

    const std::vector<std::vector<int>> same = {
        {504, 529, 531, 533, 535}, {506, 509, 512},
        {508, 511, 514},           {507, 513},
        {515, 516, 517},           {518, 519, 520, 521, 522, 523, 524, 525, 526, 527, 528},
        {530, 532, 534, 536}};
    // Pointers are compared, not pixels: the ids of a group must return the very same object, so a
    // second identical copy would fail.
    for (auto &g : same)
        for (int id : g)
            EXPECT_EQ(zAppFindResource(id, zResBitmap), zAppFindResource(g[0], zResBitmap)) << id;
    // Guards the loop above, which would also pass if the lookup returned one image, or null, for
    // every id.
    EXPECT_NE(zAppFindResource(504, zResBitmap), zAppFindResource(506, zResBitmap));
    for (int id = 500; id <= 536; id++) {
        auto *im = static_cast<const zImageRes *>(zAppFindResource(id, zResBitmap));
        ASSERT_NE(im, nullptr) << id;
        // Widths must divide by six, as in 505 below: 1800 = 6 * 300.
        EXPECT_EQ(im->w % 6, 0) << id;
    }
    auto *logo = static_cast<const zImageRes *>(zAppFindResource(505, zResBitmap));
    EXPECT_EQ(logo->w, 1800);
    EXPECT_EQ(logo->h, 30);
    EXPECT_EQ(zAppFindResource(499, zResBitmap), nullptr);
    EXPECT_EQ(zAppFindResource(537, zResBitmap), nullptr);
    EXPECT_NE(zAppFindResource(100, zResIcon), nullptr);
    EXPECT_EQ(zAppFindResource(104, zResIcon), nullptr);
    auto *c = static_cast<const zCursorRes *>(zAppFindResource(30000, zResCursor));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->hotX, 16);
    EXPECT_EQ(c->hotY, 15);
    EXPECT_EQ(zAppFindResource(30002, zResCursor), nullptr);
}

TEST(VrResources, TemplatesHoldTheirControls)
{
    /* controls the windows attach, by id and kind */
    struct {
        int tmpl, id, kind;
    } need[] = {
        {567, 101, zkTable},        {567, 103, zkReadOnlyEdit}, {567, 104, zkGroup},        {567, 105, zkBitmapButton},
        {567, 107, zkBitmapButton}, {567, 111, zkBitmapButton}, {572, 121, zkDropDown},     {572, 129, zkEdit},
        {572, 131, zkDropDown},     {573, 134, zkCheck},        {573, 146, zkEdit},         {574, 150, zkTabs},
        {574, 170, zkTable},        {575, 181, zkListBox},      {577, 191, zkEdit},         {578, 198, zkLamp},
        {579, 229, zkLamp},         {584, 265, zkDropDown},     {584, 266, zkCheck},        {584, 267, zkPush},
        {585, 268, zkReadOnlyEdit}, {586, 274, zkLabel},        {568, 283, zkBitmapButton}, {569, 311, zkEdit},
        {570, 168, zkEdit},         {571, 321, zkListBox},
    };
    for (auto &n : need) {
        const zDlgTemplate *t = tmpl(n.tmpl);
        ASSERT_NE(t, nullptr) << n.tmpl;
        bool found = false;
        // Id and kind must match on the same item; the right id with another kind doesn't count.
        for (int i = 0; i < t->nitems; i++)
            found |= t->items[i].id == n.id && t->items[i].kind == n.kind;
        EXPECT_TRUE(found) << n.tmpl << "/" << n.id;
    }
    for (int id = VR_FIRST_TEMPLATE; id <= VR_LAST_TEMPLATE; id++) {
        const zDlgTemplate *t = tmpl(id);
        ASSERT_NE(t, nullptr) << id;
        for (int i = 0; i < t->nitems; i++) {
            const zDlgItem &a = t->items[i];
            // Touching the dialog's edge is allowed: x 90 with w 10 fits a width of 100. Group
            // boxes and frames are held to this too; they are exempt only from the overlap check.
            EXPECT_TRUE(a.x >= 0 && a.y >= 0 && a.x + a.w <= t->w && a.y + a.h <= t->h && a.w > 0 && a.h > 0)
                << id << ": control " << a.id << " outside its dialog";
            // Starting at i + 1 compares each pair once and never a control with itself.
            for (int j = i + 1; j < t->nitems; j++) {
                const zDlgItem &b = t->items[j];
                if (a.kind == zkGroup || b.kind == zkGroup || a.kind == zkFrame || b.kind == zkFrame)
                    continue;
                // Both orders are tested because the position in the template decides which of the
                // two becomes a.
                if (id == 569 && ((a.id == 239 && b.id == 285) || (a.id == 285 && b.id == 239)))
                    continue;
                // Strict comparisons let neighbours touch: x 10 with w 20 ends at 30, and a
                // control starting at 30 doesn't overlap it. Both axes must intersect.
                bool overlap = a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
                EXPECT_FALSE(overlap) << id << ": " << a.id << " overlaps " << b.id;
            }
        }
    }
}

} // namespace
