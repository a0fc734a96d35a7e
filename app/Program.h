#pragma once
// The program's run: create the main window, show it maximised, run the
// event loop until it closes. Exit code 0 then, 1 when creating the window
// failed (after the start-up error report).
#include <functional>
#include <memory>

class TForm1;

int RunKessarvine(const std::function<std::unique_ptr<TForm1>()>& createMainForm);
