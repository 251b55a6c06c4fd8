// ILMI faults of the switch, end to end: no prefix, a refused own address, a
// silent switch before registration.
#include "sig_ilmi_fixture.h"

namespace
{

class IlmiFault : public IlmiFix
{
};

} // namespace
