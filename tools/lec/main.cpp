// lec's entry point: the real request call over /dev/lanmux.
#include "dai_api.h"
#include "lec.h"

int main(int argc, char **argv)
{
    lec_req = do_daireq;
    return lec_tool(argc, argv);
}
