/*
 * The storage form of compiled-in resources the kit loads through the
 * application's zAppFindResource: dialog templates in dialog units, images
 * as RGB pixels, cursors as bit masks, strings and NUL-separated string lists.
 */
#ifndef ZKIT_RES_H
#define ZKIT_RES_H

enum zResType {
    zResCursor = 1,
    zResBitmap = 2,
    zResIcon = 3,
    zResMenu = 4,
    zResDialog = 5,
    zResString = 6,
    zResAccel = 9,
    zResStringList = 10,
};

enum zCtlKind {
    zkLabel,
    zkEdit,
    zkReadOnlyEdit,
    zkDropDown,
    zkCheck,
    zkRadio,
    zkPush,
    zkBitmapButton,
    zkLamp,
    zkGroup,
    zkFrame,
    zkLine,
    zkListBox,
    zkTable,
    zkTabs,
};

enum { zcfDisabled = 1, zcfHidden = 2, zcfRight = 4 };

struct zDlgItem {
    int id; /* -1: a fixed label nothing addresses */
    int kind;
    const char *text;
    short x, y, w, h; /* dialog units */
    int flags;
};

struct zDlgTemplate {
    const char *title;
    short w, h; /* dialog units */
    int nitems;
    const zDlgItem *items; /* in tab order */
};

/* An image: w x h pixels, 3 bytes (R, G, B) each, row by row. */
struct zImageRes {
    int w, h;
    const unsigned char *rgb;
};

/* A monochrome cursor: 32 x 32 bits, least significant bit first. */
struct zCursorRes {
    int hotX, hotY;
    const unsigned char *bits, *mask;
};

/* Supplied by the application: the resource or null. */
const void *zAppFindResource(int id, int type);

const char *kindName(int kind);

#endif
