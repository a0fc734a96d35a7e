#pragma once
// The program's run: create the main window, show it maximised, run the
// event loop until it closes. Exit code 0 then, 1 when creating the window
// failed (after the start-up error report).
#include <functional>
#include <memory>

class TForm1;

enum class TInstance {
    // One window per user (per copy, for a copy run from a folder of its
    // own): a second start brings the running window to the front and ends
    // (exit code 0). Found through the session bus (GLib starts one for the
    // display when none runs); where no bus can be reached, every start has
    // its own window.
    OnePerUser,
    // A window of its own whatever else runs: for tests that run programs
    // side by side.
    Separate,
};

int RunKessarvine(const std::function<std::unique_ptr<TForm1>()>& createMainForm,
                  TInstance instance = TInstance::OnePerUser);
