#pragma once
// What tests and benchmarks may see of the main window beyond its controls.
#include "app/MainForm.h"

struct TForm1TestAccess {
    // Every Save, Load and Delete asked for has reached the files, and the
    // browser has answered every site storage restore.
    static bool FileActionsDone(const TForm1& form) { return form.fileActions_->Idle(); }
};
