#include "app/UrlRule.h"

namespace {

bool StartsWithLowered(std::string_view text, std::string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size()) return false;
    for (size_t i = 0; i < lowerPrefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerPrefix[i]) return false;
    }
    return true;
}

}  // namespace

std::string NavigationUrl(std::string_view typed) {
    // Only a scheme at the start counts: "example.com/?next=http://x" still
    // needs one of its own.
    if (StartsWithLowered(typed, "https://") || StartsWithLowered(typed, "http://")) return std::string(typed);
    return "https://" + std::string(typed);
}
