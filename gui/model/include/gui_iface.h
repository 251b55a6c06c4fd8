/*
 * What the model's field checks and error boxes need of the GUI kit: an edit
 * field bound to its data, and a modal message box. The console's windows
 * implement both over their toolkit; tests fake them. One GUI thread.
 */
#ifndef GUI_IFACE_H
#define GUI_IFACE_H

#include <string>

#define MB_ICONEXCLAMATION 0x30
#define MB_ICONINFORMATION 0x40

class ModelEditField
{
public:
    virtual ~ModelEditField() = default;
    virtual std::string text() const = 0;
    /* Stores the field's text into its bound data. */
    virtual void storeData() = 0;
    /* Replaces the text; a kit may raise a change notification from inside. */
    virtual void setText(const char *text) = 0;
    /* Marks the whole field for redrawing and updates it. */
    virtual void redraw() = 0;
    virtual void takeFocus() = 0;
    /* The window a box over this field belongs to. */
    virtual void *window() = 0;
};

class ModelMessageBox
{
public:
    virtual ~ModelMessageBox() = default;
    /* Modal: returns the answer once the box is closed. */
    virtual int show(void *parent, const char *title, const char *text, int style) = 0;
};

/* The box the model shows through; none installed: nothing is shown, answer 0. */
void setModelMessageBox(ModelMessageBox *box);
int modelMessageBox(void *parent, const char *title, const char *text, int style);
/* The application's root window, the parent of boxes not tied to a field. */
extern void *modelRootWindow;

#endif
