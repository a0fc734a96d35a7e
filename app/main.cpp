// kessarvine: one window with a browser whose cookies outlive the program.
#include <memory>

#include "app/MainForm.h"
#include "app/Program.h"

int main() {
    return RunKessarvine([] { return std::make_unique<TForm1>(); });
}
