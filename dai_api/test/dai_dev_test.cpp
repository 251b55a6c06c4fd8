// The device handle without a kernel host: the open fails with the mapped errno.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "dai_api.h"

TEST(DaiDev, NoHostGivesNodev)
{
    char tmpl[] = "/tmp/daidevXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    setenv("ATM_ROOT", tmpl, 1);
    dai_hdl_t *h = nullptr;
    EXPECT_EQ(dai_open(0, O_RDWR, &h), DAI_SYS_NODEV);
    EXPECT_EQ(h, nullptr);
    req_param_t r = {};
    r.prim = DAI_BRD_INFO;
    r.type = GET_BRDS_STATE;
    r.size = GET_BRDS_STATE_SIZE;
    r.resp_status = REQ_NOT_SERVICED;
    EXPECT_EQ(do_daireq(&r), -1);
    rmdir(tmpl);
    unsetenv("ATM_ROOT");
}
