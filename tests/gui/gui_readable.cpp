// In the console test programs, what xShot finds unreadable in a window fails the test running.
#include <gtest/gtest.h>

#include "gui_env.h"

namespace
{
const bool hooked = [] {
    xShotFault = [](const std::string &f) { ADD_FAILURE() << f; };
    return true;
}();
}
