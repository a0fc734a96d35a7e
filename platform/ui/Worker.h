#pragma once
// Work too slow for the main loop (reading and checking a large file) runs
// on a worker thread; its end comes back to the main loop, so the window
// keeps answering meanwhile.
#include <exception>
#include <functional>

// Runs work on a worker thread, then done on the main loop with what work
// raised (nullptr when it returned). work must touch nothing the main loop
// uses meanwhile.
void RunOffMainLoop(std::function<void()> work, std::function<void(std::exception_ptr error)> done);
