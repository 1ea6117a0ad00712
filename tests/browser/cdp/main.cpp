#include "browser_fixture.h"

// gtest_main runs the tests; this registers the executable's shared browser.
static ::testing::Environment* const shared_browser =
    ::testing::AddGlobalTestEnvironment(new cdp_test::SharedBrowser);
