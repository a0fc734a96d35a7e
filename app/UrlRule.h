#pragma once
// What the URL box's text becomes when the user navigates to it.
#include <string>
#include <string_view>

// The text as typed when it starts with "https://" or "http://" in any case;
// otherwise the text with "https://" in front.
std::string NavigationUrl(std::string_view typed);
