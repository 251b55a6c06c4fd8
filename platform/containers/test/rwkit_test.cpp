// The kit's list, dictionary, number conversion and time stamp.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "rwkit.h"

// Checks the kit's edge cases against fixed values: duplicates in a list, colliding dictionary
// keys, text that is only partly a number, and strings cut by a bound or a NUL. Each test builds
// its own objects, but the time stamp test also changes the process's time zone.
TEST(RwKit, ListAppendCopyContainsRemove)
{
    RWTValDlist<int> l;
    for (int v : {3, 5, 3, 7})
        l.append(v);
    RWTValDlist<int> c = l;
    c.append(9);
    EXPECT_EQ(l.entries(), 4u);
    EXPECT_EQ(c.entries(), 5u);
    EXPECT_TRUE(l.contains(7));
    EXPECT_TRUE(l.remove(3)); /* the first only */
    ASSERT_EQ(l.entries(), 3u);
    // Removing the first 3 from {3, 5, 3, 7} leaves {5, 3, 7}, with the order kept.
    EXPECT_EQ(l[0], 5);
    EXPECT_EQ(l[1], 3);
    EXPECT_FALSE(l.remove(42));
    l.clearAndDestroy();
    EXPECT_TRUE(l.isEmpty());
}

// Keeps the low 8 bits, so 0x101, 0x201 and 0x301 all hash to 1 and only key equality tells them
// apart.
static unsigned lowByte(const int &k) { return static_cast<unsigned>(k) & 0xff; }

TEST(RwKit, DictionaryCollidingKeysStayApart)
{
    RWTValHashDictionary<int, RWCString> d(lowByte);
    d.insertKeyAndValue(0x101, "a");
    d.insertKeyAndValue(0x201, "b"); /* same hash */
    d.insertKeyAndValue(0x101, "c"); /* replaces */
    RWCString v;
    ASSERT_TRUE(d.findValue(0x101, v));
    EXPECT_EQ(v, "c");
    ASSERT_TRUE(d.findValue(0x201, v));
    EXPECT_EQ(v, "b");
    EXPECT_FALSE(d.findValue(0x301, v));
    EXPECT_EQ(d.entries(), 2u);
    EXPECT_TRUE(d.remove(0x201));
    EXPECT_EQ(d.entries(), 1u);
}

TEST(RwKit, WholeTextNumbers)
{
    struct {
        const char *text;
        bool ok;
        long v;
    } rows[] = {{"42", true, 42}, {" -7 ", true, -7}, {"12ab", false, 0},
                {"", false, 0},   {"abc", false, 0},  {"99999999999999999999", false, 0}};
    for (const auto &r : rows) {
        long v = 0;
        EXPECT_EQ(rwToLong(r.text, &v), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(v, r.v);
        }
    }
    unsigned long u = 0;
    EXPECT_TRUE(rwToULong("4095", &u));
    EXPECT_EQ(u, 4095u);
    EXPECT_FALSE(rwToULong("-1", &u));
    // Parsing stops at the '.', which is not a blank.
    EXPECT_FALSE(rwToULong("1.5", &u));
}

TEST(RwKit, FileStampForm)
{
    // localtime_r follows the process's zone, so it is fixed before the expected hours can hold.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(rwFileStamp(0), "Jan_01,1970_00:00");
    EXPECT_EQ(rwFileStamp(1798754400), "Dec_31,2026_22:00");
}

TEST(RwKit, StringBoundedAppendAndIndex)
{
    RWCString s("abc");
    s.append("defgh", 2);
    EXPECT_EQ(s, "abcde");
    EXPECT_EQ(s.index("cd"), 2u);
    EXPECT_EQ(s.index("x"), RWCString::npos);
    // The bound of 8 reaches past the NUL, but copying stops there.
    RWCString n("xyz\0tail", 8);
    EXPECT_EQ(n.length(), 3u);
}
