#pragma once
// Running the GTK main loop from a test until something has happened.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

// Runs the main loop until done() holds; fails with the description when it
// does not within the timeout, so a test never hangs.
testing::AssertionResult RunUntil(const std::function<bool()>& done, const std::string& description,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Runs the main loop for a while, to show that something does not happen.
void RunFor(std::chrono::milliseconds duration);
