#pragma once
// Where the main window's controls go for a given client size: the row of
// buttons hugs the right edge of the log box, the URL box takes what is left
// on the left, and the browser fills the rest of the window below the log.
// Plain arithmetic, free of any toolkit.

#include "platform/ui/Bounds.h"

struct TMainWindowLayout {
    TBounds eURL;
    TBounds btNavigate;
    TBounds btSaveCookies;
    TBounds btLoadCookies;
    TBounds btDeleteCookies;
    TBounds memo;
    TBounds browser;
};

// Changes X positions and widths (and the browser's height) for a client area
// of clientWidth x clientHeight logical pixels. Computed in double precision
// and stored as floats; no bounds are applied, so a very narrow window gives
// negative positions and sizes.
void LayOutMainWindow(TMainWindowLayout& layout, int clientWidth, int clientHeight);
