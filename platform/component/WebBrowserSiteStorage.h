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

// An origin the browser could not read or write, and why.
struct TWebBrowserOriginFailure {
    std::string Origin;
    std::string Reason;

    friend bool operator==(const TWebBrowserOriginFailure&, const TWebBrowserOriginFailure&) = default;
};

// One answer of the browser about its site storage: the origins that hold
// any, the IndexedDB values it could not carry, and the origins it could not
// read or write at all.
struct TWebBrowserSiteStorage {
    std::vector<TWebBrowserOriginStorage> Origins;
    size_t Skipped = 0;
    std::vector<TWebBrowserOriginFailure> Failures;
};

// How the browser answers a call on its site storage: once, on the main loop.
using TWebBrowserSiteStorageAnswer = std::function<void(const TWebBrowserSiteStorage&)>;
