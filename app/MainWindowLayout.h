#pragma once
// Where the main window's controls go for a given client size: the row of
// buttons hugs the right edge of the log box, the URL box takes what is left
// on the left, and the browser fills the rest of the window below the log.
// Plain arithmetic, free of any toolkit.

struct TControlBounds {
    float X;
    float Y;
    float Width;
    float Height;
};

struct TMainWindowLayout {
    TControlBounds eURL;
    TControlBounds btNavigate;
    TControlBounds btSaveCookies;
    TControlBounds btLoadCookies;
    TControlBounds btDeleteCookies;
    TControlBounds memo;
    TControlBounds browser;
};

// Changes X positions and widths (and the browser's height) for a client area
// of clientWidth x clientHeight logical pixels. Computed in double precision
// and stored as floats; no bounds are applied, so a very narrow window gives
// negative positions and sizes.
void LayOutMainWindow(TMainWindowLayout& layout, int clientWidth, int clientHeight);
