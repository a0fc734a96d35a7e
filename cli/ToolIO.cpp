#include "cli/ToolIO.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <new>

#include "cookies/CookieFile.h"
#include "cookies/CookieLocation.h"
#include "cookies/CookieText.h"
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
            MakeFolders(path.substr(0, path.find_last_of('/') + 1));
        } catch (const Exception& error) {
            throw DataError{error.Message};
        }
    }
    WriteOutput(path, EncodeCookieFile(cookies, MakeCookieFormatSettings()));
}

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
