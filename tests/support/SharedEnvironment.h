#ifndef TESTSUPPORT_SHAREDENVIRONMENT_H
#define TESTSUPPORT_SHAREDENVIRONMENT_H

#include "LocalRepoServer.h"
#include "VellocEnv.h"

namespace testsupport {

// The one local repository server of the test executable, with its home
// directory and alias "test": started at first use, stopped when the
// process ends. Suites that change its data use product ids of their own.
clitest::VellocEnv& sharedVellocEnv();
// The server of sharedVellocEnv().
LocalRepoServer& sharedRepoServer();

}  // namespace testsupport

#endif
