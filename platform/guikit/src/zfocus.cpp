// Keyboard focus of top-level windows: with no window manager a closed box
// or form leaves the focus on the root, so the window that had it, or the
// form's owner, takes it back.
#include "zkit.h"
#include "zkit_int.h"

void zTakeFocus(zTopWin *w)
{
    if (w && XtIsRealized(w->shell))
        XSetInputFocus(XtDisplay(w->shell), XtWindow(w->shell), RevertToParent, CurrentTime);
}

Window zFocusWindow()
{
    Window f = None;
    int revert = 0;
    XGetInputFocus(zDisplay(), &f, &revert);
    return f;
}

static bool viewable(Window w)
{
    XWindowAttributes a;
    return XGetWindowAttributes(zDisplay(), w, &a) && a.map_state == IsViewable;
}

/* The innermost modal window of ours takes it, else the one that had it if still shown. */
void zRestoreFocus(Window w)
{
    for (auto it = zTopWin::all.rbegin(); it != zTopWin::all.rend(); ++it) {
        zTopWin *t = *it;
        if (t->modal && XtIsRealized(t->shell) && viewable(XtWindow(t->shell))) {
            XSetInputFocus(zDisplay(), XtWindow(t->shell), RevertToParent, CurrentTime);
            return;
        }
    }
    for (zTopWin *t : zTopWin::all)
        if (XtIsRealized(t->shell) && XtWindow(t->shell) == w && viewable(w)) {
            XSetInputFocus(zDisplay(), w, RevertToParent, CurrentTime);
            return;
        }
}
