#include "cli/ExchangeFormats.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "cli/JsonText.h"
#include "cookies/CookieFile.h"
#include "cookies/JsonNesting.h"
#include "cookies/SiteStorageFile.h"
#include "platform/component/CookieConversion.h"

namespace {

constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";

constexpr const char* OutsideTheYears = " is outside the years 1 to 9999";

bool IsTrue(std::string_view field) {
    return field.size() == 4 && std::equal(field.begin(), field.end(), "TRUE", [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) == b;
           });
}

std::string Line(size_t number, const std::string& problem) {
    return "line " + std::to_string(number) + ": " + problem;
}

std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string_view::npos; start = tab + 1) {
        fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    return fields;
}

TWebBrowserCookie SessionCookie() {
    TWebBrowserCookie cookie;
    cookie.Expires = kSessionCookieExpires;
    cookie.Session = true;
    return cookie;
}

void SetExpiry(TWebBrowserCookie& cookie, long long seconds) {
    cookie.Expires = ExpiresFromUnixSeconds(seconds);
    cookie.Session = false;
}

// Cookies with control characters cannot be sent, and tabs or line breaks
// would break the cookie file's lines.
std::string ControlCharacterProblem(const TWebBrowserCookie& c) {
    if (const char* field = FieldWithControlCharacter(c.Name, c.Value, c.Domain, c.Path)) {
        return std::string("a control character in the ") + field;
    }
    return "";
}

}  // namespace

std::string ToNetscape(const std::vector<TWebBrowserCookie>& cookies, bool httpOnlyPrefix) {
    std::string text = "# Netscape HTTP Cookie File\n# Saved by kessarvine-cookies\n\n";
    for (const auto& c : cookies) {
        const auto seconds = c.Session ? std::nullopt : UnixSecondsFromExpires(c.Expires);
        if (c.HTTPOnly && httpOnlyPrefix) text += kHttpOnlyPrefix;
        text += c.Domain + '\t' + (c.Domain.starts_with('.') ? "TRUE" : "FALSE") + '\t' + c.Path + '\t' +
                (c.Secure ? "TRUE" : "FALSE") + '\t' + std::to_string(seconds.value_or(0)) + '\t' + c.Name + '\t' +
                c.Value + '\n';
    }
    return text;
}

TImported FromNetscape(std::string_view text) {
    TImported result;
    size_t number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        if (line.ends_with('\r')) line.remove_suffix(1);
        TWebBrowserCookie cookie = SessionCookie();
        if (line.starts_with(kHttpOnlyPrefix)) {
            cookie.HTTPOnly = true;
            line.remove_prefix(kHttpOnlyPrefix.size());
        } else if (line.empty() || line.starts_with('#')) {
            continue;
        }
        const auto fields = SplitTabs(line);
        if (fields.size() != 7) {
            result.problems.push_back(Line(number, "has " + std::to_string(fields.size()) + " fields, not 7"));
            continue;
        }
        long long seconds = 0;
        const auto [end_, error] = std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), seconds);
        const bool whole = end_ == fields[4].data() + fields[4].size();
        if ((error != std::errc() && error != std::errc::result_out_of_range) || !whole) {
            result.problems.push_back(Line(number, "the expiry '" + std::string(fields[4]) + "' is not a number"));
            continue;
        }
        if (error == std::errc::result_out_of_range || seconds > kLatestUnixSeconds || seconds < kEarliestUnixSeconds) {
            result.problems.push_back(Line(number, "the expiry " + std::string(fields[4]) + OutsideTheYears));
            continue;
        }
        cookie.Domain = fields[0];
        if (IsTrue(fields[1]) && !cookie.Domain.starts_with('.')) cookie.Domain.insert(0, 1, '.');
        cookie.Path = fields[2];
        cookie.Secure = IsTrue(fields[3]);
        cookie.Name = fields[5];
        cookie.Value = fields[6];
        if (seconds > 0) SetExpiry(cookie, seconds);
        if (const std::string problem = ControlCharacterProblem(cookie); !problem.empty()) {
            result.problems.push_back(Line(number, "has " + problem));
            continue;
        }
        // The format has no SameSite: the browser's default for a cookie
        // without one is none.
        cookie.SameSite = sstNone;
        ++result.sameSiteDefaulted;
        result.cookies.push_back(std::move(cookie));
    }
    return result;
}

namespace {

// The expiry as nlohmann::json wrote the double it was given: a whole number
// of seconds, which every double below 2^53 holds exactly, comes out as its
// digits and ".0"; that covers every date a cookie can have.
void AppendExpires(std::string& text, const TWebBrowserCookie& c) {
    const auto seconds = c.Session ? std::nullopt : UnixSecondsFromExpires(c.Expires);
    constexpr std::int64_t kExactInDouble = std::int64_t{1} << 53;
    if (!seconds) {
        text += "-1.0";
    } else if (*seconds > -kExactInDouble && *seconds < kExactInDouble) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, *seconds).ptr;
        text.append(digits, end).append(".0");
    } else {
        text += nlohmann::json(static_cast<double>(*seconds)).dump();
    }
}

// One site's entry of the storage file, reindented to stand two levels deep.
// Its strings hold no line break (JSON escapes them), so every line break
// starts a line to indent.
void AppendOrigin(std::string& text, const TWebBrowserOriginStorage& origin) {
    const std::string entry = nlohmann::ordered_json::parse(origin.State).dump(2);
    text += "    ";
    for (const char c : entry) {
        text.push_back(c);
        if (c == '\n') text += "    ";
    }
}

}  // namespace

std::string ToPlaywrightJson(const std::vector<TWebBrowserCookie>& cookies,
                             const std::vector<TWebBrowserOriginStorage>& origins) {
    // Sized up front (a cookie's entry is its texts and some 200 bytes of
    // names and indentation): a text that doubled its room as it grew would
    // need half as much again at its last move.
    size_t size = 64;
    for (const auto& c : cookies) size += c.Name.size() + c.Value.size() + c.Domain.size() + c.Path.size() + 200;
    for (const auto& origin : origins) size += origin.State.size() * 2;
    std::string text;
    text.reserve(size);
    WritePlaywrightJson(cookies, origins, [&text](std::string_view piece) { text += piece; });
    return text;
}

void WritePlaywrightJson(const std::vector<TWebBrowserCookie>& cookies,
                         const std::vector<TWebBrowserOriginStorage>& origins,
                         const std::function<void(std::string_view)>& write) {
    static constexpr const char* kSameSite[] = {"None", "Lax", "Strict"};
    constexpr size_t kPiece = 64 << 10;
    std::string text;
    text.reserve(kPiece * 2);
    const auto handOnFullPiece = [&] {
        if (text.size() < kPiece) return;
        write(text);
        text.clear();
    };
    text += "{\n  \"cookies\": [";
    const char* separator = "\n";
    for (const auto& c : cookies) {
        text.append(separator).append("    {\n      \"name\": ");
        separator = ",\n";
        AppendJsonString(text, c.Name);
        text += ",\n      \"value\": ";
        AppendJsonString(text, c.Value);
        text += ",\n      \"domain\": ";
        AppendJsonString(text, c.Domain);
        text += ",\n      \"path\": ";
        AppendJsonString(text, c.Path);
        text += ",\n      \"expires\": ";
        AppendExpires(text, c);
        text.append(",\n      \"httpOnly\": ").append(c.HTTPOnly ? "true" : "false");
        text.append(",\n      \"secure\": ").append(c.Secure ? "true" : "false");
        text.append(",\n      \"sameSite\": \"")
            .append(kSameSite[c.SameSite >= sstNone && c.SameSite <= sstSameSite ? c.SameSite : sstNone])
            .append("\"\n    }");
        handOnFullPiece();
    }
    text += cookies.empty() ? "],\n  \"origins\": [" : "\n  ],\n  \"origins\": [";
    separator = "\n";
    for (const auto& origin : origins) {
        text += separator;
        separator = ",\n";
        AppendOrigin(text, origin);
        handOnFullPiece();
    }
    text += origins.empty() ? "]\n}\n" : "\n  ]\n}\n";
    write(text);
}

TImported FromPlaywrightJson(std::string_view text) {
    nlohmann::json state;
    if (const auto where = WhereJsonNestsTooDeep(text)) throw std::invalid_argument(TooDeepMessage(*where));
    try {
        state = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& error) {
        throw std::invalid_argument(std::string("not JSON: ") + error.what());
    }
    if (!state.is_object() || !state.contains("cookies") || !state["cookies"].is_array()) {
        throw std::invalid_argument("not a storage state: it has no \"cookies\" list");
    }
    TImported result;
    size_t number = 0;
    for (const auto& entry : state["cookies"]) {
        ++number;
        const std::string where = "cookie " + std::to_string(number);
        try {
            TWebBrowserCookie cookie = SessionCookie();
            cookie.Name = entry.at("name").get<std::string>();
            cookie.Value = entry.at("value").get<std::string>();
            cookie.Domain = entry.at("domain").get<std::string>();
            cookie.Path = entry.value("path", std::string("/"));
            const double expires = entry.value("expires", -1.0);
            // Checked before any conversion: a double past the range of
            // long long has no integer value.
            if (expires >= static_cast<double>(kLatestUnixSeconds + 1)) {
                result.problems.push_back(where + ": expires " + entry.at("expires").dump() + OutsideTheYears);
                continue;
            }
            if (expires > 0) SetExpiry(cookie, static_cast<long long>(std::floor(expires)));
            cookie.HTTPOnly = entry.value("httpOnly", false);
            cookie.Secure = entry.value("secure", false);
            const std::string sameSite = entry.value("sameSite", std::string("None"));
            if (sameSite == "Strict") {
                cookie.SameSite = sstSameSite;
            } else if (sameSite == "Lax") {
                cookie.SameSite = sstLax;
            } else if (sameSite != "None") {
                result.problems.push_back(where + ": sameSite \"" + sameSite + "\" is not Strict, Lax or None");
                continue;
            }
            if (const std::string problem = ControlCharacterProblem(cookie); !problem.empty()) {
                result.problems.push_back(where + ": has " + problem);
                continue;
            }
            result.cookies.push_back(std::move(cookie));
        } catch (const nlohmann::json::exception& error) {
            result.problems.push_back(where + ": " + error.what());
        }
    }
    if (!state.contains("origins")) return result;
    if (!state["origins"].is_array()) {
        result.problems.push_back("\"origins\" is not a list");
        return result;
    }
    // Read again keeping the members in their order, so that the entries
    // reach the storage file as they were written.
    const auto ordered = nlohmann::ordered_json::parse(text);
    number = 0;
    for (const auto& entry : ordered["origins"]) {
        const std::string where = "origin " + std::to_string(++number);
        TWebBrowserOriginStorage origin;
        if (entry.is_object() && entry.contains("origin") && entry["origin"].is_string())
            origin.Origin = entry["origin"];
        origin.State = entry.dump();
        try {
            CheckOriginStorage(origin, where);
            result.origins.push_back(std::move(origin));
        } catch (const ESiteStorageError& error) {
            result.problems.push_back(error.Message);
        }
    }
    return result;
}
