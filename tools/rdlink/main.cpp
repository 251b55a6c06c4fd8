// rdlink's entry point: the real request call over /dev/lanmux.
#include "dai_api.h"
#include "rdlink.h"

int main(int argc, char **argv)
{
    rd_req = do_daireq;
    return rdlink(argc, argv);
}
