/*
 * Joins name, domain and path into one comparable key.
 */
#include "platform/component/WebBrowserCookie.h"

std::string CookieIdentity(std::string_view name, std::string_view domain, std::string_view path) {
    std::string key;
    key.reserve(name.size() + domain.size() + path.size() + 2);
    key += name;
    // The separator keeps "ab" with "c" apart from "a" with "bc".
    key += '\0';
    for (const char c : domain) key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    key += '\0';
    key += path;
    return key;
}
