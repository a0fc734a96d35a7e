/*
 * Sizes the browser and the log first, then works leftwards to the URL box, changing the given
 * layout in place.
 */
#include "app/MainWindowLayout.h"

namespace {

void Store(float& target, double value) { target = static_cast<float>(value); }

double D(float value) { return static_cast<double>(value); }

}  // namespace

void LayOutMainWindow(TMainWindowLayout& l, int clientWidth, int clientHeight) {
    const double w = clientWidth;
    const double h = clientHeight;
    Store(l.browser.Height, h - D(l.browser.Y) - 3);
    Store(l.browser.Width, w - 2 * D(l.browser.X));
    Store(l.memo.Width, w - 2 * D(l.memo.X));
    // Each X builds on the one set before it. At width 697, with the log at x 8 and buttons 101
    // wide, they land at 588, 477, 366 and 245.
    Store(l.btDeleteCookies.X, D(l.memo.X) + D(l.memo.Width) - D(l.btDeleteCookies.Width));
    Store(l.btLoadCookies.X, D(l.btDeleteCookies.X) - D(l.btLoadCookies.Width) - 10);
    Store(l.btSaveCookies.X, D(l.btLoadCookies.X) - D(l.btSaveCookies.Width) - 10);
    Store(l.btNavigate.X, D(l.btSaveCookies.X) - D(l.btNavigate.Width) - 20);
    Store(l.eURL.Width, D(l.btNavigate.X) - D(l.eURL.X) - 10);
}
