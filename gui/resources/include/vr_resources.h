/*
 * The console's compiled-in resources (dialog templates, images, icons,
 * cursors, strings and string lists) behind zAppFindResource.
 */
#ifndef VR_RESOURCES_H
#define VR_RESOURCES_H

#include "zkit_res.h"

#define VR_FIRST_TEMPLATE 567
#define VR_LAST_TEMPLATE  586

#endif
