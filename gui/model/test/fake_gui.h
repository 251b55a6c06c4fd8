// A fake edit field bound to a number or a text, raising a change
// notification on every programmatic rewrite as the kit does, and a message
// box that counts what it was asked to show.
#ifndef FAKE_GUI_H
#define FAKE_GUI_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui_iface.h"

struct FakeField : ModelEditField {
    std::string t;
    uint32_t *num = nullptr; /* bound number, or */
    char *txt = nullptr;     /* bound text of 32 bytes */
    uint32_t scale = 1;      /* a formatted field: the text is value / scale */
    std::function<void()> onChange;
    int redraws = 0, focus = 0;
    std::string text() const override { return t; }
    void storeData() override
    {
        if (num)
            *num = scale > 1 ? static_cast<uint32_t>(strtod(t.c_str(), nullptr) * scale + 0.5)
                             : static_cast<uint32_t>(strtoul(t.c_str(), nullptr, 10));
        if (txt)
            snprintf(txt, 32, "%s", t.c_str());
    }
    void setText(const char *s) override
    {
        t = s;
        if (onChange)
            onChange();
    }
    void redraw() override { redraws++; }
    void takeFocus() override { focus++; }
    void *window() override { return this; }
    /* The operator types a text: one change notification. */
    void type(const std::string &s)
    {
        t = s;
        if (onChange)
            onChange();
    }
};

struct CountingBox : ModelMessageBox {
    struct Shown {
        void *parent;
        std::string title, text;
        int style;
    };
    std::vector<Shown> shown;
    int show(void *parent, const char *title, const char *text, int style) override
    {
        shown.push_back({parent, title, text, style});
        return 1;
    }
};

/* A fixture whose message boxes are counted; reset() clears the check state. */
template <typename Reset> struct BoxFixture : ::testing::Test {
    CountingBox box;
    void SetUp() override
    {
        setModelMessageBox(&box);
        Reset()();
    }
    void TearDown() override { setModelMessageBox(nullptr); }
};

#endif
