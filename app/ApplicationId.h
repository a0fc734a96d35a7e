#pragma once
// The id a running window is found by, so that a second start brings that
// window to the front instead of opening another one on the same cookie
// file. The installed program has the id its desktop file and metadata are
// named by: one window per user. A copy run from elsewhere (a build folder)
// keeps its cookie file beside itself, so its id names that folder as well:
// one window per copy.
#include <string>

inline constexpr const char* kApplicationId = "org.kessarvine.Kessarvine";

// installed: the program runs from the folder it is installed to.
std::string ApplicationIdFor(bool installed, const std::string& executableFolder);
