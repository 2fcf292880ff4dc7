// Skips for want of something the machine lacks, except under CI=true: there scripts/setup has run,
// so a skip would be a check that did not run, and the test fails instead.
#pragma once

#include <gtest/gtest.h>

namespace harvoke::testing {

// Whether the environment says CI=true.
bool under_ci();

}  // namespace harvoke::testing

#define SKIP_OR_FAIL_UNDER_CI(reason)                                                                   \
  do {                                                                                                  \
    if (::harvoke::testing::under_ci()) GTEST_FAIL() << (reason) << "; under CI=true this test must run"; \
    GTEST_SKIP() << (reason);                                                                           \
  } while (false)
