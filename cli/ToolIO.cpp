#include "cli/ToolIO.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>

#include "cookies/CookieFile.h"
#include "cookies/CookieLocation.h"
#include "cookies/CookieText.h"
#include "cookies/SiteStorageFile.h"
#include "platform/runtime/Errors.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Utf8.h"

void Fail(const std::string& file, const std::string& message) { throw DataError{file + ": " + message}; }

void Warn(const std::string& message) { std::cerr << "kessarvine-cookies: " << ValidUtf8(message) << "\n"; }

bool IsStandardStream(const std::string& path) { return path.empty() || path == "-"; }

namespace {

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

}  // namespace

std::string CookieFileOrDefault(const std::string& given) {
    if (!given.empty()) return given;
    try {
        return CookieFilePath();
    } catch (const Exception& error) {
        throw DataError{error.Message};
    }
}

std::string ReadInput(const std::string& path) {
    if (path == "-") return ReadStandardInput();
    try {
        return ReadFileContents(path);
    } catch (const Exception& error) {
        throw DataError{error.Message};
    }
}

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
    if (!IsStandardStream(path) && path == CookieFileOrDefault("")) {
        try {
            MakeFolders(FolderOf(path));
        } catch (const Exception& error) {
            throw DataError{error.Message};
        }
    }
    const std::string text = EncodeCookieFile(cookies, MakeCookieFormatSettings());
    if (IsStandardStream(path)) {
        WriteOutput(path, text);
        return;
    }
    // The file an import replaces stays as its previous generation, as a
    // Save's does: restore-previous brings it back.
    try {
        ReplaceFilesContents({{path, text, true}});
    } catch (const Exception& error) {
        throw DataError{error.Message};
    }
}

std::vector<TCookieLine> ReadCookieFile(const std::string& path) {
    const std::string bytes = ReadInput(path);
    std::optional<TCookieFileLines> lines;
    try {
        lines.emplace(bytes);
    } catch (const EEncodingError& error) {
        Fail(path, error.Message);
    }
    std::vector<TCookieLine> result;
    // Room for a line per LF, so that a large file's lines are not moved
    // again each time the list grows.
    result.reserve(static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')));
    ClassifyCookieLines(*lines, MakeCookieFormatSettings(), NowUTC(), [&](TCookieLine& line) {
        result.push_back(std::move(line));
        return true;
    });
    return result;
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

std::string Counted(size_t count, const std::string& thing) {
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

TImportedInto ImportInto(const std::string& out, const std::vector<TWebBrowserCookie>& imported, bool replace) {
    TImportedInto into;
    constexpr const char* kNothingWritten = "; nothing written (--replace writes over it)";
    if (!IsStandardStream(out) && PathExists(out)) {
        std::vector<TCookieLine> lines;
        try {
            lines = ReadCookieFile(out);
        } catch (const DataError& error) {
            // What cannot be read cannot be merged into; replacing it needs
            // nothing of it.
            if (!replace) throw DataError{error.message + kNothingWritten};
        }
        for (const auto& line : lines) {
            if (line.verdict == TLineVerdict::BadExpiry) {
                if (replace) continue;
                Fail(out, "line " + std::to_string(line.number) + ": " + line.error + kNothingWritten);
            }
            if (line.verdict == TLineVerdict::WrongFieldCount) {
                // An empty line holds nothing to lose.
                if (line.fieldCount == 0 || replace) continue;
                Fail(out, "line " + std::to_string(line.number) + " is not a cookie (" +
                              std::to_string(line.fieldCount) + " fields)" + kNothingWritten);
            }
            into.cookies.push_back(line.cookie);
        }
    }
    if (replace) {
        into.dropped = into.cookies.size();
        into.cookies = imported;
        return into;
    }
    // Each cookie that was there counts once, however many imported ones
    // are the same cookie.
    std::unordered_map<std::string, size_t> position;
    position.reserve(into.cookies.size() + imported.size());
    for (size_t i = 0; i < into.cookies.size(); ++i) position.insert_or_assign(CookieIdentity(into.cookies[i]), i);
    std::vector<bool> wasReplaced(into.cookies.size(), false);
    for (const auto& cookie : imported) {
        const auto [found, inserted] = position.try_emplace(CookieIdentity(cookie), into.cookies.size());
        if (inserted) {
            into.cookies.push_back(cookie);
            continue;
        }
        if (found->second < wasReplaced.size()) wasReplaced[found->second] = true;
        into.cookies[found->second] = cookie;
    }
    into.replaced = static_cast<size_t>(std::count(wasReplaced.begin(), wasReplaced.end(), true));
    into.kept = wasReplaced.size() - into.replaced;
    return into;
}

std::string OutputName(const std::string& out) { return IsStandardStream(out) ? "standard output" : out; }

void WriteImported(const std::string& out, const TImportedInto& into, size_t imported, const std::string& from,
                   bool replace, const std::string& note) {
    // Values are secrets: a terminal gets them masked, as export does.
    if (IsStandardStream(out) && ::isatty(STDOUT_FILENO) == 1) {
        std::vector<TWebBrowserCookie> masked = into.cookies;
        for (auto& cookie : masked) cookie.Value = kMasked;
        WriteCookies(out, masked);
        Warn("values masked on a terminal; -o FILE or a pipe gets them whole");
    } else {
        WriteCookies(out, into.cookies);
    }
    std::string line =
        "kessarvine-cookies: imported " + Counted(imported, "cookie") + " from " + from + " into " + OutputName(out);
    if (replace) {
        if (into.dropped > 0) line += ": replaced the file, which held " + Counted(into.dropped, "cookie");
    } else if (into.kept + into.replaced > 0) {
        line += ": " + std::to_string(into.kept) + " kept, " + std::to_string(into.replaced) + " replaced";
    }
    std::cerr << line << note << "\n";
}

std::vector<TCookieLine> ReadSavedCookieFile(const std::string& path) {
    if (!IsStandardStream(path) && !NameTaken(path) && NameTaken(SiteStorageFilePath(path))) return {};
    return ReadCookieFile(path);
}
