// kessarvine-cookies: reads the program's cookie file the way Load Cookies
// does, and carries its cookies to and from other tools' formats. This file
// only wires the command line to the subcommands.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>

#include "cli/Commands.h"
#include "cli/ToolIO.h"

namespace {

int Run(int argc, char** argv) {
    CLI::App app{
        "Reads kessarvine's cookie file (kessarvine.cfg) the way Load Cookies does, and moves its "
        "cookies to and from Netscape cookies.txt and Playwright storageState JSON."};
    app.set_version_flag("--version", "kessarvine-cookies " KESSARVINE_VERSION);
    app.require_subcommand(1);
    std::string file, out;
    bool showValues = false;
    ExportOptions exportOptions;

    // Without a FILE (or -o for import) the commands work on the file the
    // window uses.
    constexpr const char* kFileHelp = "the cookie file (default: the one kessarvine uses, see path)";
    auto* path = app.add_subcommand("path", "Print the path of the cookie file kessarvine uses");

    auto* list = app.add_subcommand("list", "Show the cookies in a cookie file, values masked");
    list->add_option("FILE", file, kFileHelp);
    list->add_flag("--show-values", showValues, "show the cookies' values, which are secrets");

    auto* check = app.add_subcommand("check", "Tell what Load Cookies would do with every line");
    check->add_option("FILE", file, kFileHelp);

    auto* restorePrevious = app.add_subcommand(
        "restore-previous",
        "Bring back the cookie file and the site storage file that the last Save (or import) replaced; what they "
        "held becomes the previous generation, so running it again undoes it");
    restorePrevious->add_option("FILE", file, kFileHelp);

    auto* exportCommand = app.add_subcommand("export", "Write the cookies as cookies.txt or storageState JSON");
    exportCommand->add_option("--format", exportOptions.format, "netscape or json")
        ->required()
        ->check(CLI::IsMember({"netscape", "json"}));
    exportCommand->add_option("FILE", file, kFileHelp);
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
    // The cookies come from a file or from a browser: one of the two.
    auto* source = importCommand->add_option_group("source", "--format FORMAT IN, or --from BROWSER");
    auto* formatOption = source->add_option("--format", format, "netscape or json: read the file IN")
                             ->check(CLI::IsMember({"netscape", "json"}));
    auto* fromOption =
        source->add_option("--from", browserImport.browser, "firefox or chromium: read that browser's profile")
            ->check(CLI::IsMember({"firefox", "chromium"}));
    source->require_option(1);
    auto* inOption = importCommand->add_option("IN", file, "with --format, the file to read; - for standard input");
    inOption->needs(formatOption);
    formatOption->needs(inOption);
    importCommand->add_option("-o,--output", out,
                              "the cookie file to write (default: the one kessarvine uses, see path); - for "
                              "standard output");
    importCommand
        ->add_option("--profile", browserImport.profile,
                     "with --from, the profile folder (default: the browser's default profile)")
        ->needs(fromOption);
    importCommand
        ->add_option("--domain", browserImport.options.domains,
                     "with --from, only this site's cookies and its subdomains', and those of its parent domains "
                     "that the browser sends to it (repeatable)")
        ->needs(fromOption);
    bool merge = false;
    auto* mergeFlag = importCommand->add_flag(
        "--merge", merge,
        "keep the cookies (and site storage) already in OUT, an imported one winning on the same name, domain "
        "and path (or origin): what import does unless told --replace");
    auto* replaceFlag = importCommand->add_flag(
        "--replace", browserImport.replace,
        "replace OUT with the imported cookies (and the site storage beside it with the imported origins, when "
        "there are any): what was there is gone");
    mergeFlag->excludes(replaceFlag);
    importCommand
        ->add_option("--container", browserImport.options.container,
                     "with --from firefox, the container's userContextId (default: no container)")
        ->needs(fromOption);

    app.add_subcommand("profiles", "List the Firefox and Chromium profiles found, defaults first");

    // A word where a command goes that names none: said as such, not as a
    // missing command.
    if (argc > 1 && argv[1][0] != '-') {
        const auto commands = app.get_subcommands([](const CLI::App*) { return true; });
        const bool known = std::any_of(commands.begin(), commands.end(),
                                       [&](const CLI::App* command) { return command->get_name() == argv[1]; });
        if (!known) {
            std::string names;
            for (const CLI::App* command : commands) names += (names.empty() ? "" : ", ") + command->get_name();
            Warn(std::string("there is no command \"") + argv[1] + "\"; the commands are " + names);
            return kBadUsage;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& success) {
        return app.exit(success);
    } catch (const CLI::ParseError& error) {
        app.exit(error);
        return kBadUsage;
    }
    if (app.got_subcommand("profiles")) return ListProfiles();
    if (*path) return PrintCookieFilePath();
    if (*list) return List(file, showValues);
    if (*check) return Check(file);
    if (*restorePrevious) return RestorePrevious(file);
    exportOptions.httpOnlyPrefix = !noHttpOnlyPrefix;
    if (*exportCommand) return Export(exportOptions, file, out);
    if (!browserImport.browser.empty()) return ImportFromBrowser(browserImport, out);
    return Import(format, file, out, browserImport.replace);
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
    } catch (const std::exception& error) {
        // A failure no command turned into its own message (a file that
        // cannot be read): still a message and the data failure's status.
        Warn(error.what());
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
