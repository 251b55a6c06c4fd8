// Kit-internal helpers shared by its sources.
#ifndef ZKIT_INT_H
#define ZKIT_INT_H

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>

#include <string>

#include "zkit_res.h"

Display *zDisplay();
Pixmap zImagePixmap(const zImageRes *im, int x0, int w);
Cursor zResourceCursor(int id);
void zEscape(std::string &out, const std::string &s);
/* Appends "x y w h" of a widget in root coordinates. */
void zRootGeom(Widget w, std::string &out);
/* The tab-row control's container. */
Widget zTabRowCreate(Widget parent, const char *name);
/* Set while a message box is up: focus-loss checks stay quiet. */
extern int zBoxDepth;
/* The window holding the keyboard focus, and giving it back once a box has closed. */
Window zFocusWindow();
void zRestoreFocus(Window w);

#endif
