// The busy window helper that the end-to-end tests hide, freeze and end:
// what one helper tells about its program holds for that program alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>

#include "core_process.hpp"
#include "e2e_steps.hpp"

namespace veilmark {
namespace {

using namespace std::chrono_literals;
using testing::BusyWindows;
using testing::Suspended;
using testing::wait_until;

// Two helpers at once, and a third started as the first ends (its
// windowless child still ending): each heartbeat is its own program's, and
// ending one helper ends no other.
TEST(BusyWindowsHelper, EachHelperHasAHeartbeatAndAnEndOfItsOwn) {
    BusyWindows second(L"VeilmarkHelperB", 1);
    ASSERT_TRUE(second.ready());
    {
        BusyWindows first(L"VeilmarkHelperA", 1, true);
        ASSERT_TRUE(first.ready());
        ASSERT_TRUE(first.child_beating(10s)) << "the child did not start";
        {
            Suspended held(first.pid());
            ASSERT_TRUE(held.held());
            EXPECT_FALSE(first.beating(500ms)) << "a stopped program's heartbeat moved";
            EXPECT_TRUE(second.beating(5s));
        }
        EXPECT_TRUE(first.beating(5s));
    }
    BusyWindows third(L"VeilmarkHelperC", 1);
    ASSERT_TRUE(third.ready());
    Sleep(1000);  // a helper told to end goes within a few milliseconds
    EXPECT_TRUE(second.running()) << "ending one helper ended another";
    EXPECT_TRUE(third.running()) << "a helper started as another ended was told to end at once";
    EXPECT_TRUE(second.all_visible() && third.all_visible());
}

}  // namespace
}  // namespace veilmark
