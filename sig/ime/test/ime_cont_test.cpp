// Containers, allocator and timers.
#include "ime_fixture.h"

namespace
{
TEST_F(ImeTest, Placeholder) { SUCCEED(); }
} // namespace
