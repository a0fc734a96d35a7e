// The storageState export is written as it goes; what it writes must be the
// bytes nlohmann::json's dump(2) of the whole document gave, which earlier
// exports hold and their readers have seen.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include "cli/ExchangeFormats.h"
#include "cli/JsonText.h"
#include "platform/component/CookieConversion.h"

namespace {

// The document built whole and dumped by the JSON library: the peer the
// written text is held to.
std::string DumpedWhole(const std::vector<TWebBrowserCookie>& cookies,
                        const std::vector<TWebBrowserOriginStorage>& origins) {
    // Indexed by the cookie's SameSite value, so the order here has to follow the enum. The range
    // check below sends a value outside sstNone to sstSameSite, such as the 3 that TrickyCookies
    // makes, to "None" instead of past the end of the array.
    static constexpr const char* kSameSite[] = {"None", "Lax", "Strict"};
    // ordered_json keeps keys in the order they were added; plain json would sort them, and the
    // bytes compared would differ.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& c : cookies) {
        // The session flag is tested first, so a session cookie that also carries a date still
        // gets -1. Seconds go in as a double, which the library prints with a fraction: 1900000000
        // becomes 1900000000.0.
        const auto seconds = c.Session ? std::nullopt : UnixSecondsFromExpires(c.Expires);
        list.push_back({
            {"name", c.Name},
            {"value", c.Value},
            {"domain", c.Domain},
            {"path", c.Path},
            {"expires", seconds ? static_cast<double>(*seconds) : -1.0},
            {"httpOnly", c.HTTPOnly},
            {"secure", c.Secure},
            {"sameSite", kSameSite[c.SameSite >= sstNone && c.SameSite <= sstSameSite ? c.SameSite : sstNone]},
        });
    }
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const auto& origin : origins) entries.push_back(nlohmann::ordered_json::parse(origin.State));
    return nlohmann::ordered_json{{"cookies", list}, {"origins", std::move(entries)}}.dump(2) + "\n";
}

TWebBrowserCookie Cookie(std::string name, std::string value, std::string domain = "example.com",
                         std::string path = "/") {
    TWebBrowserCookie c;
    c.Name = std::move(name);
    c.Value = std::move(value);
    c.Domain = std::move(domain);
    c.Path = std::move(path);
    c.Expires = ExpiresFromUnixSeconds(1900000000);
    return c;
}

std::string EveryControlCharacter() {
    std::string text;
    // Built byte by byte because the first character is NUL, which would end a string literal.
    // 0x7f is added since it is a control character that JSON, unlike those below 0x20, lets stand
    // unescaped.
    for (int c = 0; c < 0x20; ++c) text.push_back(static_cast<char>(c));
    return text + "\x7f";
}

// Cookies whose text or numbers a hand-written writer could get wrong.
std::vector<TWebBrowserCookie> TrickyCookies() {
    // The unicode cookie's name has characters of two, three and four bytes; its value holds
    // U+2028, U+2029, a byte order mark and U+10FFFF, the last code point there is.
    std::vector<TWebBrowserCookie> cookies = {
        Cookie("quote\"back\\slash", "\"\\\"\\\\", ".example.com", "/a\"b"),
        Cookie("controls", EveryControlCharacter()),
        Cookie("unicode \xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "\xE2\x80\xA8\xE2\x80\xA9\xEF\xBB\xBF\xF4\x8F\xBF\xBF",
               "xn--bcher-kva.example", "/\xC3\xBC"),
        Cookie("", "", "", ""),
        Cookie("slash</script>", "a/b=c; d, e", "127.0.0.1", "/path with space"),
    };
    struct Expiry {
        const char* name;
        TDateTime expires;
        bool session;
    };
    // A TDateTime counts days, so 1.0 / MSecsPerDay is one millisecond and 0.5 / SecsPerDay half a
    // second. These two show whether both sides bring a fraction to the same whole second;
    // -631152000 is the start of 1950.
    for (const Expiry& e : std::initializer_list<Expiry>{
             {"epoch", ExpiresFromUnixSeconds(0), false},
             {"before 1970", ExpiresFromUnixSeconds(-631152000), false},
             {"last second of 9999", ExpiresFromUnixSeconds(kLatestUnixSeconds), false},
             {"a millisecond before a second", ExpiresFromUnixSeconds(1900000000) - 1.0 / MSecsPerDay, false},
             {"half a second past", ExpiresFromUnixSeconds(1900000000) + 0.5 / SecsPerDay, false},
             {"session", kSessionCookieExpires, true},
             {"session with a date", ExpiresFromUnixSeconds(1900000000), true},
             {"at or before 1899-12-30", 0.0, false},
         }) {
        auto c = Cookie(e.name, "v");
        c.Expires = e.expires;
        c.Session = e.session;
        cookies.push_back(c);
    }
    // Bit 0 sets HTTPOnly, bit 1 Secure, and the remainder by 4 gives SameSite: 5 is HTTPOnly, not
    // Secure, SameSite 1.
    for (int flags = 0; flags < 8; ++flags) {
        auto c = Cookie("flags " + std::to_string(flags), "v");
        c.HTTPOnly = (flags & 1) != 0;
        c.Secure = (flags & 2) != 0;
        c.SameSite = static_cast<TWebBrowserSameSiteType>(flags % 4);  // 3 is none of the three
        cookies.push_back(c);
    }
    return cookies;
}

// Enough cookies that the text goes out in many pieces.
std::vector<TWebBrowserCookie> ManyCookies() {
    std::vector<TWebBrowserCookie> many;
    many.reserve(20000);
    // Value lengths run from 0 to 149 and start over, so cookies differ in size and piece ends do
    // not fall at one fixed spot in a cookie. The values alone add up to 1,487,500 bytes.
    for (int i = 0; i < 20000; ++i) {
        many.push_back(Cookie("cookie_" + std::to_string(i), std::string(static_cast<size_t>(i % 150), 'x'),
                              ".site" + std::to_string(i % 997) + ".example"));
    }
    return many;
}

// The second state holds what a rewrite can change: escapes, empty lists and objects, a negative
// zero, an exponent, and 12345678901234567890, which is too big for a signed 64-bit integer but
// fits an unsigned one.
const std::vector<TWebBrowserOriginStorage> kOrigins = {
    {"https://a.example", R"({"origin":"https://a.example","localStorage":[]})"},
    {"https://b.example",
     R"({"origin":"https://b.example","localStorage":[{"name":"t\"\n\u00e4","value":"{\"x\":[1,2]}"}],)"
     R"("indexedDB":[{"name":"db","version":3,"stores":[{"name":"s","records":[{"key":1.5e300,"value":)"
     R"({"nested":{"deeper":[[],{},[null,true,false,-0.0,12345678901234567890]]}}}]}]}]})"},
};

TEST(JsonExport, IsTheTextTheWholeDocumentDumpedGave) {
    const auto tricky = TrickyCookies();
    const auto many = ManyCookies();
    struct Case {
        const char* what;
        std::vector<TWebBrowserCookie> cookies;
        std::vector<TWebBrowserOriginStorage> origins;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"nothing", {}, {}},
             {"one plain cookie", {Cookie("a", "1")}, {}},
             {"tricky cookies", tricky, {}},
             {"origins only", {}, kOrigins},
             {"tricky cookies and origins", tricky, kOrigins},
             {"many cookies, more than one piece", many, kOrigins},
         }) {
        EXPECT_EQ(ToPlaywrightJson(c.cookies, c.origins), DumpedWhole(c.cookies, c.origins)) << c.what;
    }
}

TEST(JsonExport, HandsOnThePiecesAsTheyAreMade) {
    const auto many = ManyCookies();
    std::vector<std::string> pieces;
    // Each piece is copied at once, as a string_view does not keep its text alive after the
    // callback returns.
    WritePlaywrightJson(many, kOrigins, [&](std::string_view piece) { pieces.emplace_back(piece); });
    std::string joined;
    for (const auto& piece : pieces) {
        // No piece may pass 128 KiB, 131072 bytes, so a writer that gathers the whole text and
        // hands it over in one go fails here.
        EXPECT_LE(piece.size(), 128u << 10) << "piece " << pieces.size();
        joined += piece;
    }
    EXPECT_GT(pieces.size(), 20u);
    EXPECT_EQ(joined, DumpedWhole(many, kOrigins));
}

// JSON carries UTF-8 only: text that is not is refused, as the JSON library
// refused it, rather than written as bytes no reader takes.
TEST(JsonExport, RefusesTextThatIsNotUtf8) {
    // In turn: a continuation byte alone, a lead byte cut short, an overlong slash, the surrogate
    // U+D800, a code point above U+10FFFF, and a byte that UTF-8 never uses.
    for (const char* bad : {"\x80", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "ok\xFF"}) {
        std::string out;
        EXPECT_THROW(AppendJsonString(out, bad), std::invalid_argument) << bad;
        auto cookie = Cookie("n", bad);
        EXPECT_THROW(ToPlaywrightJson({cookie}), std::invalid_argument) << bad;
        // The library accepts the bad bytes when the value is built and throws only in dump, with
        // its own exception type.
        EXPECT_THROW(DumpedWhole({cookie}, {}), nlohmann::json::type_error) << "the peer takes " << bad;
    }
}

}  // namespace
