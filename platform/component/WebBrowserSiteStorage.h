#pragma once
// What a page keeps in the browser besides cookies, one origin at a time:
// its localStorage entries and its IndexedDB databases. The browser reads and
// writes each origin's part as the text of one entry of a storage state's
// "origins" list, so other tools that read that format read it too.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct TWebBrowserOriginStorage {
    // scheme://host[:port], as the origin's pages see it in location.origin.
    std::string Origin;
    // A JSON object: {"origin": ..., "localStorage": [{"name", "value"}],
    // "indexedDB": [{"name", "version", "stores": [...]}]}.
    std::string State;

    friend bool operator==(const TWebBrowserOriginStorage&, const TWebBrowserOriginStorage&) = default;
};

// One answer of the browser about its site storage: the origins that hold
// any, the IndexedDB values it could not carry, and origins it could not
// read or write at all ("ORIGIN: reason").
struct TWebBrowserSiteStorage {
    std::vector<TWebBrowserOriginStorage> Origins;
    size_t Skipped = 0;
    std::vector<std::string> Failures;
};

// Reads the origins to restore, from a file say: the browser calls it on a
// worker thread, so that a large file does not hold up the window.
using TWebBrowserReadOrigins = std::function<std::vector<TWebBrowserOriginStorage>()>;
