// kessarvine-cookies: reads the program's cookie file the way Load Cookies
// does, and carries its cookies to and from other tools' formats.
#include <CLI/CLI.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <new>

#include "cli/ExchangeFormats.h"
#include "cli/browsers/BrowserCookies.h"
#include "cli/browsers/BrowserProfiles.h"
#include "cookies/CookieFile.h"
#include "cookies/CookieOperations.h"
#include "cookies/CookieText.h"
#include "platform/engine/CookieConversion.h"
#include "platform/runtime/Errors.h"
#include "platform/runtime/Files.h"

namespace {

constexpr int kBadData = 1;
constexpr int kBadUsage = 2;
constexpr const char* kMasked = "********";

// Bad data in a named file (and line), reported as one line on stderr.
struct DataError {
    std::string message;
};

[[noreturn]] void Fail(const std::string& file, const std::string& message) { throw DataError{file + ": " + message}; }

void Warn(const std::string& message) { std::cerr << "kessarvine-cookies: " << message << "\n"; }

bool IsStandardStream(const std::string& path) { return path.empty() || path == "-"; }

// Standard input, read as a file would be: whole, and no more than the cap.
std::string ReadStandardInput() {
    std::string text;
    std::array<char, 1 << 16> chunk{};
    try {
        while (std::cin.read(chunk.data(), chunk.size()) || std::cin.gcount() > 0) {
            if (text.size() + static_cast<size_t>(std::cin.gcount()) > kMaxReadBytes) throw std::bad_alloc();
            text.append(chunk.data(), static_cast<size_t>(std::cin.gcount()));
        }
    } catch (const std::bad_alloc&) {
        throw DataError{"standard input is larger than 256 MiB, the most this program reads"};
    }
    return text;
}

std::string ReadInput(const std::string& path) {
    if (path == "-") return ReadStandardInput();
    try {
        return ReadFileContents(path);
    } catch (const Exception& error) {
        throw DataError{error.Message};
    }
}

// Writing over the file being read would destroy it before it is read whole
// (and a cookie file is a saved login), so that is refused.
void RefuseToOverwriteInput(const std::string& in, const std::string& out) {
    if (IsStandardStream(out) || in == "-") return;
    struct stat input {};
    struct stat output {};
    if (::stat(in.c_str(), &input) == 0 && ::stat(out.c_str(), &output) == 0 && input.st_dev == output.st_dev &&
        input.st_ino == output.st_ino) {
        throw DataError{out + ": is the input file; write to another file"};
    }
}

void WriteOutput(const std::string& path, const std::string& text) {
    if (IsStandardStream(path)) {
        std::cout << text;
        return;
    }
    try {
        ReplaceFileContents(path, text);
    } catch (const Exception& error) {
        throw DataError{error.Message};
    }
}

void WriteCookies(const std::string& path, const std::vector<TWebBrowserCookie>& cookies) {
    WriteOutput(path, EncodeCookieFile(cookies, MakeCookieFormatSettings()));
}

// Classifies every line of the cookie file as Load Cookies would.
std::vector<TCookieLine> ReadCookieFile(const std::string& path) {
    const std::string bytes = ReadInput(path);
    std::vector<std::string_view> lines;
    try {
        lines = DecodeCookieFileLines(bytes);
    } catch (const EEncodingError& error) {
        Fail(path, error.Message);
    }
    std::vector<TCookieLine> result;
    ClassifyCookieLines(lines, MakeCookieFormatSettings(), NowUTC(), [&](const TCookieLine& line) {
        result.push_back(line);
        return true;
    });
    return result;
}

std::string LocalTime(const TWebBrowserCookie& cookie) {
    if (cookie.Session) return "session";
    const auto seconds = UnixSecondsFromExpires(cookie.Expires);
    if (!seconds) return "session";
    const std::time_t t = static_cast<std::time_t>(*seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &local);
    return text;
}

const char* SameSiteName(TWebBrowserSameSiteType value) {
    return value == sstLax ? "Lax" : value == sstSameSite ? "Strict" : "None";
}

std::string Flags(const TWebBrowserCookie& c) {
    std::string flags;
    if (c.Secure) flags += "Secure";
    if (c.HTTPOnly) flags += flags.empty() ? "HttpOnly" : ",HttpOnly";
    return flags.empty() ? "-" : flags;
}

void PrintTable(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        std::cout << line << "\n";
    }
}

int List(const std::string& file, bool showValues) {
    std::vector<std::vector<std::string>> rows = {
        {"DOMAIN", "PATH", "NAME", "VALUE", "EXPIRES", "FLAGS", "SAMESITE", "STATE"}};
    int status = 0;
    for (const auto& line : ReadCookieFile(file)) {
        if (line.verdict == TLineVerdict::BadExpiry) {
            Warn(file + ":" + std::to_string(line.number) + ": " + line.error + "; Load Cookies stops here");
            status = kBadData;
            continue;
        }
        if (line.verdict == TLineVerdict::WrongFieldCount) continue;
        const auto& c = line.cookie;
        const char* state = c.Session                               ? "session (not loaded)"
                            : line.verdict == TLineVerdict::Expired ? "expired (not loaded)"
                                                                    : "loaded";
        rows.push_back({c.Domain, c.Path, c.Name, showValues ? c.Value : kMasked, LocalTime(c), Flags(c),
                        SameSiteName(c.SameSite), state});
    }
    PrintTable(rows);
    return status;
}

int Check(const std::string& file) {
    size_t added = 0;
    for (const auto& line : ReadCookieFile(file)) {
        const std::string at = "line " + std::to_string(line.number) + ": ";
        const std::string who = line.cookie.Name + " for " + line.cookie.Domain + line.cookie.Path;
        switch (line.verdict) {
            case TLineVerdict::WrongFieldCount:
                std::cout << at << "skipped: " << line.fieldCount << " fields, not 9 (logs \"Cookie with wrong length "
                          << line.fieldCount << "\")\n";
                break;
            case TLineVerdict::BadExpiry:
                std::cout << at << "stops the load: " << line.error << "\n";
                std::cout << "Load Cookies would stop at line " << line.number << " with an error after adding "
                          << added << " cookies\n";
                return kBadData;
            case TLineVerdict::Expired:
                std::cout << at << "dropped: " << who
                          << (line.cookie.Session ? " is a session cookie" : " expired " + LocalTime(line.cookie))
                          << "\n";
                break;
            case TLineVerdict::Load:
                std::cout << at << "adds " << who << "\n";
                ++added;
                break;
        }
    }
    std::cout << "Load Cookies would add " << added << " cookies\n";
    return 0;
}

struct BrowserImport {
    std::string browser;
    std::string profile;
    bool merge = false;
    TBrowserImportOptions options;
};

// The imported cookies into the list: one with the same name, domain and
// path replaces the one there, the rest are added in order.
void MergeCookies(std::vector<TWebBrowserCookie>& into, const std::vector<TWebBrowserCookie>& imported) {
    for (const auto& cookie : imported) {
        const auto same = std::find_if(into.begin(), into.end(), [&](const auto& c) {
            return c.Name == cookie.Name && c.Domain == cookie.Domain && c.Path == cookie.Path;
        });
        if (same != into.end()) {
            *same = cookie;
        } else {
            into.push_back(cookie);
        }
    }
}

struct ExportOptions {
    std::string format;
    bool showValues = false;
    bool httpOnlyPrefix = true;
};

int Export(const ExportOptions& options, const std::string& file, const std::string& out) {
    RefuseToOverwriteInput(file, out);
    // Values are secrets: a terminal shows them only when asked to.
    const bool mask = IsStandardStream(out) && ::isatty(STDOUT_FILENO) == 1 && !options.showValues;
    std::vector<TWebBrowserCookie> cookies;
    for (const auto& line : ReadCookieFile(file)) {
        if (line.verdict == TLineVerdict::BadExpiry)
            Fail(file, "line " + std::to_string(line.number) + ": " + line.error);
        if (line.verdict == TLineVerdict::WrongFieldCount) {
            Warn(file + ":" + std::to_string(line.number) + ": skipped: " + std::to_string(line.fieldCount) +
                 " fields, not 9");
            continue;
        }
        cookies.push_back(line.cookie);
        if (mask) cookies.back().Value = kMasked;
    }
    if (mask) Warn("values masked on a terminal; --show-values shows them, -o FILE or a pipe gets them whole");
    if (options.format == "netscape") {
        const auto lost =
            std::count_if(cookies.begin(), cookies.end(), [](const auto& c) { return c.SameSite != sstNone; });
        if (lost > 0) Warn("cookies.txt cannot carry SameSite; " + std::to_string(lost) + " cookies lose theirs");
        WriteOutput(out, ToNetscape(cookies, options.httpOnlyPrefix));
    } else {
        WriteOutput(out, ToPlaywrightJson(cookies));
    }
    return 0;
}

int Import(const std::string& format, const std::string& in, const std::string& out) {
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
        Warn(in + ": cookies.txt does not carry SameSite; " + std::to_string(imported.sameSiteDefaulted) +
             " cookies get the browser's default (none)");
    }
    WriteCookies(out, imported.cookies);
    const std::string where = IsStandardStream(out) ? "standard output" : out;
    std::cerr << "kessarvine-cookies: wrote " << imported.cookies.size() << " cookies to " << where << "\n";
    const TDateTime now = NowUTC();
    if (std::none_of(imported.cookies.begin(), imported.cookies.end(),
                     [now](const auto& c) { return LoadWouldAdd(c, now); })) {
        Warn(where +
             ": Load Cookies would load none of them: session cookies end with the run that made them, "
             "and expired ones are dropped");
        return kBadData;
    }
    return 0;
}

int ListProfiles() {
    std::vector<std::vector<std::string>> rows = {{"BROWSER", "KEY STORE NAME", "DEFAULT", "PROFILE"}};
    for (const auto& profile : FindProfiles(RootsFromEnvironment())) {
        rows.push_back({profile.browser, profile.application, profile.isDefault ? "yes" : "no", profile.path});
    }
    if (rows.size() == 1) {
        Warn("no Firefox or Chromium profile found");
        return kBadData;
    }
    PrintTable(rows);
    return 0;
}

int ImportFromBrowser(BrowserImport& request, const std::string& out) {
    std::string application = request.browser == "firefox" ? "firefox" : "chromium";
    if (request.profile.empty()) {
        const auto profiles = FindProfiles(RootsFromEnvironment());
        const auto found = std::find_if(profiles.begin(), profiles.end(),
                                        [&](const auto& p) { return p.browser == request.browser && p.isDefault; });
        if (found == profiles.end()) {
            throw DataError{"no " + request.browser + " profile found; name one with --profile DIR (see 'profiles')"};
        }
        request.profile = found->path;
        application = found->application;
    } else if (request.profile.find("google-chrome") != std::string::npos) {
        application = "chrome";
    }
    request.options.nowUtc = NowUTC();
    TBrowserImport imported;
    try {
        imported = request.browser == "firefox" ? ReadFirefoxCookies(request.profile, request.options)
                                                : ReadChromiumCookies(request.profile, application, request.options);
    } catch (const std::exception& error) {
        throw DataError{error.what()};
    }
    std::string skipped;
    for (const auto& [reason, count] : imported.skipped) {
        skipped += "; skipped " + std::to_string(count) + ": " + reason;
    }
    if (imported.cookies.empty()) {
        throw DataError{request.profile + ": nothing to import" + (skipped.empty() ? " (no cookies)" : skipped) +
                        "; nothing written"};
    }
    std::vector<TWebBrowserCookie> cookies;
    if (request.merge && !IsStandardStream(out) && PathExists(out)) {
        for (const auto& line : ReadCookieFile(out)) {
            if (line.verdict == TLineVerdict::BadExpiry) {
                Fail(out, "line " + std::to_string(line.number) + ": " + line.error + "; nothing written");
            }
            if (line.verdict != TLineVerdict::WrongFieldCount) cookies.push_back(line.cookie);
        }
    }
    const size_t kept = cookies.size();
    MergeCookies(cookies, imported.cookies);
    WriteCookies(out, cookies);
    const std::string where = IsStandardStream(out) ? "standard output" : out;
    std::cerr << "kessarvine-cookies: imported " << imported.cookies.size() << " cookies from " << request.browser
              << " profile " << request.profile << " into " << where;
    if (request.merge) std::cerr << " (" << kept << " already there)";
    std::cerr << skipped << "\n";
    return 0;
}

int Run(int argc, char** argv) {
    CLI::App app{
        "Reads kessarvine's cookie file (kessarvine.cfg) the way Load Cookies does, and moves its "
        "cookies to and from Netscape cookies.txt and Playwright storageState JSON."};
    app.set_version_flag("--version", "kessarvine-cookies " KESSARVINE_VERSION);
    app.require_subcommand(1);
    std::string file, out;
    bool showValues = false;
    ExportOptions exportOptions;

    auto* list = app.add_subcommand("list", "Show the cookies in a cookie file, values masked");
    list->add_option("FILE", file, "the cookie file")->required();
    list->add_flag("--show-values", showValues, "show the cookies' values, which are secrets");

    auto* check = app.add_subcommand("check", "Tell what Load Cookies would do with every line");
    check->add_option("FILE", file, "the cookie file")->required();

    auto* exportCommand = app.add_subcommand("export", "Write the cookies as cookies.txt or storageState JSON");
    exportCommand->add_option("--format", exportOptions.format, "netscape or json")
        ->required()
        ->check(CLI::IsMember({"netscape", "json"}));
    exportCommand->add_option("FILE", file, "the cookie file")->required();
    exportCommand->add_option("-o,--output", out,
                              "where to write (mode 0600); - or nothing for standard output, where a terminal "
                              "gets the values masked");
    exportCommand->add_flag("--show-values", exportOptions.showValues, "show the values on a terminal too");
    bool noHttpOnlyPrefix = false;
    exportCommand->add_flag("--no-httponly-prefix", noHttpOnlyPrefix,
                            "netscape: write HttpOnly cookies as plain lines, for wget 1.x, which skips "
                            "#HttpOnly_ lines as comments");

    std::string format;
    BrowserImport browserImport;
    auto* importCommand = app.add_subcommand(
        "import",
        "Make a cookie file from cookies.txt, storageState JSON, or the profile of Firefox or Chromium. From a "
        "browser, take only the sites you need with --domain: moving every cookie of a browser is rarely what "
        "you want.");
    auto* formatOption = importCommand->add_option("--format", format, "netscape or json: read the file IN")
                             ->check(CLI::IsMember({"netscape", "json"}));
    auto* fromOption =
        importCommand->add_option("--from", browserImport.browser, "firefox or chromium: read that browser's profile")
            ->check(CLI::IsMember({"firefox", "chromium"}));
    formatOption->excludes(fromOption);
    importCommand->add_option("IN", file, "with --format, the file to read; - for standard input");
    importCommand->add_option("-o,--output", out, "the cookie file to write; - for standard output")->required();
    importCommand->add_option("--profile", browserImport.profile,
                              "with --from, the profile folder (default: the browser's default profile)");
    importCommand->add_option("--domain", browserImport.options.domains,
                              "with --from, only cookies of this site and its subdomains (repeatable)");
    importCommand->add_flag("--merge", browserImport.merge,
                            "with --from, keep the cookies already in OUT (an imported one wins on the same "
                            "name, domain and path)");
    importCommand->add_option("--container", browserImport.options.container,
                              "with --from firefox, the container's userContextId (default: no container)");

    app.add_subcommand("profiles", "List the Firefox and Chromium profiles found, defaults first");

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& success) {
        return app.exit(success);
    } catch (const CLI::ParseError& error) {
        app.exit(error);
        return kBadUsage;
    }
    if (app.got_subcommand("profiles")) return ListProfiles();
    if (*list) return List(file, showValues);
    if (*check) return Check(file);
    exportOptions.httpOnlyPrefix = !noHttpOnlyPrefix;
    if (*exportCommand) return Export(exportOptions, file, out);
    const bool browserOnly = !browserImport.profile.empty() || !browserImport.options.domains.empty() ||
                             browserImport.merge || browserImport.options.container != 0;
    if (format.empty() == browserImport.browser.empty() || (format.empty() ? !file.empty() : file.empty()) ||
        (!format.empty() && browserOnly)) {
        std::cerr << "import: give either --format FORMAT IN, or --from BROWSER (with --profile, --domain, --merge, "
                     "--container)\n";
        return kBadUsage;
    }
    if (!browserImport.browser.empty()) return ImportFromBrowser(browserImport, out);
    return Import(format, file, out);
}

}  // namespace

int main(int argc, char** argv) {
    int status = kBadData;
    try {
        status = Run(argc, argv);
    } catch (const DataError& error) {
        Warn(error.message);
    } catch (const std::bad_alloc&) {
        Warn("out of memory");
    }
    // Output that did not reach its file (a full disk, a closed pipe) must
    // not pass for success.
    errno = 0;
    if (!std::cout.flush() || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Warn(std::string("cannot write to standard output: ") + (errno != 0 ? std::strerror(errno) : "write error"));
        return kBadData;
    }
    return status;
}
