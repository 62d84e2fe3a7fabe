/*
 * Builds the single VellocEnv on first call, as a function-local static, and hands out it or its
 * server.
 */
#include "SharedEnvironment.h"

namespace testsupport {

clitest::VellocEnv& sharedVellocEnv() {
    static clitest::VellocEnv env;
    return env;
}

LocalRepoServer& sharedRepoServer() { return sharedVellocEnv().server(); }

}  // namespace testsupport
