// Address registration against a scripted switch.
#include "ime_fixture.h"

namespace
{
TEST_F(ImeTest, RegistrationPlaceholder) { SUCCEED(); }
} // namespace
