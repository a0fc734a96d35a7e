/*
 * Turns a site's suggested name into a single path component, then numbers it until the caller's
 * test finds it free; neither function looks at the disk itself.
 */
#include "platform/runtime/DownloadNames.h"

std::string SafeDownloadName(std::string_view suggested) {
    std::string name;
    for (const char c : suggested) {
        // The cast keeps UTF-8 bytes from 0x80 up, which are negative where char is signed, from
        // counting as control characters.
        const bool unsafe = c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        name += unsafe ? '_' : c;
    }
    const size_t start = name.find_first_not_of(". ");
    name = start == std::string::npos ? "" : name.substr(start);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // Names longer than most file systems allow are cut, keeping the end,
    // where the extension is.
    constexpr size_t kMaxName = 200;
    if (name.size() > kMaxName) {
        name.erase(0, name.size() - kMaxName);
        // Not in the middle of a UTF-8 character.
        while (!name.empty() && (static_cast<unsigned char>(name.front()) & 0xC0) == 0x80) name.erase(0, 1);
    }
    return name.empty() ? "download" : name;
}

std::string FreeDownloadName(const std::string& name, const std::function<bool(const std::string&)>& taken) {
    if (!taken(name)) return name;
    const size_t dot = name.rfind('.');
    // A dot at index 0 begins a hidden name, not an extension: ".profile" becomes ".profile (1)",
    // while "a.tar.gz" becomes "a.tar (1).gz".
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : "";
    for (int n = 1;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
        if (!taken(candidate)) return candidate;
    }
}
