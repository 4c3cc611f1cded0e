/*
 * Checks the start-up failure text for each kind of exception: a case throws from a lambda, and
 * message_for catches it and returns the text made from it.
 */
#include "app/startup.h"

#include <gtest/gtest.h>
#include <string>

namespace tavisk {
namespace {

// The text is made inside the handler, since std::current_exception() is null outside one. A
// callable that throws nothing yields a phrase no case expects.
std::string message_for(auto&& raise) {
    try {
        raise();
    } catch (...) {
        return startup_failure_message(std::current_exception());
    }
    return "nothing thrown";
}

TEST(StartupFailureTest, MessageDependsOnWhatFailed) {
    EXPECT_EQ(message_for([] { throw ComponentLoadError("libfoo.so: cannot open"); }),
              "Failed to start application: libfoo.so: cannot open\n\nPlease ensure all "
              "dependencies are installed.");
    const std::string toolkit =
        message_for([] { throw ToolkitLoadError("the GUI toolkit could not be initialised"); });
    EXPECT_EQ(toolkit.rfind("Failed to start application: the GUI toolkit could not be "
                            "initialised\n\nThe GUI toolkit",
                            0),
              0u)
        << toolkit;
    EXPECT_EQ(toolkit.find("Please ensure all dependencies"), std::string::npos);
    EXPECT_EQ(message_for([] { throw std::runtime_error("history is locked"); }),
              "Unexpected error: history is locked");
    // An int carries no what(), so a fixed phrase takes its place.
    EXPECT_EQ(message_for([] { throw 42; }), "Unexpected error: unknown error");
}

}  // namespace
}  // namespace tavisk
