// The template table of the resource lookup.
#ifndef VR_TEMPLATES_H
#define VR_TEMPLATES_H

#include "zkit_res.h"

struct TemplateEntry {
    int id;
    zDlgTemplate t;
};
extern const TemplateEntry templates[];
extern const int templateCount;

#endif
