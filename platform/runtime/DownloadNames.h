#pragma once
// Where a download goes: a name made safe from what the site suggests, and a
// free name beside files that are already there.
#include <functional>
#include <string>
#include <string_view>

// The suggested name as a plain file name: path separators and control
// characters become '_', leading dots and blanks go (no hidden files, no
// "." or ".."), and an empty result is "download".
std::string SafeDownloadName(std::string_view suggested);

// name itself when it is free, else "stem (1).ext", "stem (2).ext", ...: the
// first for which taken() is false.
std::string FreeDownloadName(const std::string& name, const std::function<bool(const std::string&)>& taken);
