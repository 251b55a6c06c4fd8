// Picture masks: a text loaded into a masked field is shown with the mask's
// literals when it holds just the mask's input characters, else as given.
#include <gtest/gtest.h>

#include <string>

#include "vorantis.h"

TEST(GuikitMask, LoadedTextsGetTheLiteralsOnlyWhenTheyFitTheMask)
{
    struct {
        const char *mask, *text, *shown;
    } cases[] = {
        /* the console's address fields */
        {vrPrefixMask, "47000000000000000000000001", "47:00:00:00:00:00:00:00:00:00:00:00:01"},
        {vrPrefixMask, "39840f800000000000000000aB", "39:84:0f:80:00:00:00:00:00:00:00:00:aB"},
        {vrPrefixMask, "47:00:79:00:00:00:00:00:00:00:00:00:00", "47:00:79:00:00:00:00:00:00:00:00:00:00"},
        {vrPrefixMask, "4700", "4700"},                                               /* too short */
        {vrPrefixMask, "470000000000000000000000001", "470000000000000000000000001"}, /* too long */
        {vrPrefixMask, "4700000000000000000000000g", "4700000000000000000000000g"},   /* not hex */
        {vrEsiMask, "0020480a0b0c05", "00:20:48:0a:0b:0c-05"},
        {vrEsiMask, "00:20:48:0a:0b:0c-05", "00:20:48:0a:0b:0c-05"},
        {vrEsiMask, "", ""},
        /* repeats and other masks of the console */
        {"[0-9A-Fa-f](2)':'[0-9A-Fa-f](2)':'[0-9A-Fa-f](2)':'[0-9A-Fa-f](2)':'[0-9A-Fa-f](2)':'[0-9A-Fa-f](2)",
         "0020480a0b0c", "00:20:48:0a:0b:0c"},
        {"[0-9](3)'.'[0-9](3)'.'[0-9](3)'.'[0-9](3)", "010001002003", "010.001.002.003"},
        {"[0-9](3)'.'[0-9](3)'.'[0-9](3)'.'[0-9](3)", "10.1.2.3", "10.1.2.3"},
        {"99'.'99", "0150", "01.50"},
        {"99'.'99", "1.5", "1.5"},
        {"####", "1023", "1023"}, /* no literals: as given */
        {"", "anything", "anything"},
        {"[0-9", "12", "12"}, /* a broken mask shows the text as given */
    };
    for (auto &c : cases)
        EXPECT_EQ(zMaskLoad(c.mask, c.text), c.shown) << c.mask << " <- " << c.text;
}
