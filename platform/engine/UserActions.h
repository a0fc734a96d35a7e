#pragma once
// Presses of keys and mouse buttons in the browser's views, and the
// navigations the program asks for itself (an address the user typed): the
// actions a page may answer with a popup or a download, once each.
#include <webkit/webkit.h>

#include <cstdint>
#include <memory>

class UserActions {
public:
    // Counts the presses in the view from now on, for as long as it exists.
    void Watch(WebKitWebView* view);
    void Happened() { ++*count_; }
    // True when an action has happened since taken was last brought up to
    // date; brings it up to date. Each kind of answer keeps a taken of its
    // own, so one click may open one popup and start one download.
    bool Take(std::uint64_t& taken) const;
    // Marks every action so far as taken.
    void Skip(std::uint64_t& taken) const { taken = *count_; }

private:
    // Shared with the views' event controllers, which may outlive this.
    std::shared_ptr<std::uint64_t> count_ = std::make_shared<std::uint64_t>(0);
};
