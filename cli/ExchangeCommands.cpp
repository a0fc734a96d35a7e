// export and import --format: the cookie file to and from cookies.txt and
// storageState JSON.
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "cli/Commands.h"
#include "cli/ExchangeFormats.h"
#include "cli/ToolIO.h"
#include "cookies/CookieOperations.h"
#include "cookies/SiteStorageFile.h"
#include "platform/runtime/Files.h"

namespace {

// The origins of the storage file at path, checked as Load Cookies checks
// them; none when there is no file.
std::vector<TWebBrowserOriginStorage> SiteStorageIn(const std::string& path) {
    if (!PathExists(path)) return {};
    try {
        return DecodeSiteStorage(ReadFileContents(path));
    } catch (const ESiteStorageError& error) {
        Fail(path, error.Message);
    }
}

// The site storage saved beside the cookie file.
std::vector<TWebBrowserOriginStorage> SavedSiteStorage(const std::string& cookieFile) {
    return SiteStorageIn(SiteStorageFilePath(cookieFile));
}

// The storage file's origins with the imported ones merged in: an imported
// origin replaces the file's entry for it, the others stay.
std::vector<TWebBrowserOriginStorage> MergedOrigins(const std::string& storage,
                                                    const std::vector<TWebBrowserOriginStorage>& imported) {
    std::vector<TWebBrowserOriginStorage> merged = SiteStorageIn(storage);
    for (const auto& origin : imported) {
        const auto same =
            std::find_if(merged.begin(), merged.end(), [&](const auto& o) { return o.Origin == origin.Origin; });
        if (same == merged.end()) {
            merged.push_back(origin);
        } else {
            *same = origin;
        }
    }
    return merged;
}

}  // namespace

int Export(const ExportOptions& options, const std::string& given, const std::string& out) {
    const std::string file = CookieFileOrDefault(given);
    RefuseToOverwriteInput(file, out);
    // Values are secrets: a terminal shows them only when asked to.
    const bool mask = IsStandardStream(out) && ::isatty(STDOUT_FILENO) == 1 && !options.showValues;
    std::vector<TCookieLine> lines = ReadSavedCookieFile(file);
    std::vector<TWebBrowserCookie> cookies;
    cookies.reserve(lines.size());
    for (auto& line : lines) {
        if (line.verdict == TLineVerdict::BadExpiry)
            Fail(file, "line " + std::to_string(line.number) + ": " + line.error);
        if (line.verdict == TLineVerdict::WrongFieldCount) {
            Warn(file + ":" + std::to_string(line.number) + ": skipped: " + std::to_string(line.fieldCount) +
                 " fields, not 9");
            continue;
        }
        cookies.push_back(std::move(line.cookie));
        if (mask) cookies.back().Value = kMasked;
    }
    // Emptied of their cookies, the line records still take as much again:
    // they go before the text is made.
    lines = {};
    if (mask) Warn("values masked on a terminal; --show-values shows them, -o FILE or a pipe gets them whole");
    if (options.format == "netscape") {
        const auto lost =
            std::count_if(cookies.begin(), cookies.end(), [](const auto& c) { return c.SameSite != sstNone; });
        if (lost > 0) {
            Warn("cookies.txt cannot carry SameSite; " + Counted(static_cast<size_t>(lost), "cookie") +
                 (lost == 1 ? " loses its" : " lose theirs"));
        }
        if (const size_t origins = SavedSiteStorage(file).size(); origins > 0) {
            Warn("cookies.txt cannot carry site storage; the " + Counted(origins, "origin") + " of " +
                 SiteStorageFilePath(file) + (origins == 1 ? " is" : " are") + " left out");
        }
        WriteOutput(out, ToNetscape(cookies, options.httpOnlyPrefix));
    } else {
        auto origins = SavedSiteStorage(file);
        if (mask && !origins.empty()) {
            Warn("the site storage of " + Counted(origins.size(), "origin") +
                 " is left out on a terminal; --show-values shows it, -o FILE or a pipe gets it");
            origins.clear();
        }
        // Standard output takes the text as it is made; a file is replaced
        // whole, as every file this tool writes, so it gets the text at once.
        if (IsStandardStream(out)) {
            WritePlaywrightJson(cookies, origins,
                                [](std::string_view piece) { std::cout.write(piece.data(), std::ssize(piece)); });
        } else {
            WriteOutput(out, ToPlaywrightJson(cookies, origins));
        }
    }
    return 0;
}

int Import(const std::string& format, const std::string& in, const std::string& given, bool replace) {
    const std::string out = CookieFileOrDefault(given);
    RefuseToOverwriteInput(in, out);
    const std::string text = ReadInput(in);
    TImported imported;
    try {
        imported = format == "netscape" ? FromNetscape(text) : FromPlaywrightJson(text);
    } catch (const std::invalid_argument& error) {
        Fail(in, error.what());
    }
    for (const auto& problem : imported.problems) Warn(in + ": " + problem + "; skipped");
    if (imported.cookies.empty()) Fail(in, "no cookie could be read; nothing written");
    if (imported.sameSiteDefaulted > 0) {
        Warn(in + ": cookies.txt does not carry SameSite; " + Counted(imported.sameSiteDefaulted, "cookie") +
             " get the browser's default (none)");
    }
    // The site storage goes beside the cookie file, where Load Cookies finds
    // it. A state without any leaves an earlier file alone: cookies alone
    // are no reason to lose it.
    const std::string storage = IsStandardStream(out) ? "" : SiteStorageFilePath(out);
    if (!storage.empty()) RefuseToOverwriteInput(in, storage);
    // Everything is read before anything is written: a file that cannot be
    // merged into leaves both as they were.
    const TImportedInto into = ImportInto(out, imported.cookies, replace);
    std::vector<TWebBrowserOriginStorage> origins = imported.origins;
    if (!storage.empty() && !origins.empty() && !replace) origins = MergedOrigins(storage, imported.origins);
    WriteImported(out, into, imported.cookies.size(), in == "-" ? "standard input" : in, replace);
    if (storage.empty()) {
        if (!imported.origins.empty()) {
            Warn("the site storage of " + Counted(imported.origins.size(), "origin") +
                 " is not written: it goes beside a cookie file, and the output is standard output");
        }
    } else if (!imported.origins.empty()) {
        WriteSiteStorageFile(storage, origins, {}, true);
        std::cerr << "kessarvine-cookies: wrote the site storage of " << Counted(imported.origins.size(), "origin")
                  << " to " << storage << "\n";
    }
    const TDateTime now = NowUTC();
    if (std::none_of(imported.cookies.begin(), imported.cookies.end(),
                     [now](const auto& c) { return LoadWouldAdd(c, now); })) {
        Warn(OutputName(out) +
             ": Load Cookies would load none of them: session cookies end with the run that made them, "
             "and expired ones are dropped");
        return kBadData;
    }
    return 0;
}
