// lecs's entry point: the real request call over /dev/lanmux.
#include "dai_api.h"
#include "lecs_tool.h"

int main(int argc, char **argv)
{
    lecs_req_fn = do_daireq;
    return lecs_tool(argc, argv);
}
