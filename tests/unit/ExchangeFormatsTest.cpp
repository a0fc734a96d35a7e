/*
 * Writes cookies and site storage out as Netscape cookie text and as Playwright JSON, then reads
 * them back. Sample supplies the cookies for the round trips, and ExpectSame compares the results
 * field by field. The importers put entries they can't use into problems and keep the others,
 * while JSON of the wrong overall shape makes FromPlaywrightJson throw. Expected texts and indexes
 * follow the order of Sample, so a change there has to be carried into the tests.
 */
#include "cli/ExchangeFormats.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/component/CookieConversion.h"

namespace {

// With session set, expires is ignored and the session marker is stored instead. The value
// contains '=' and ';' so that the round trips show that neither ends a value early.
TWebBrowserCookie Make(std::string domain, std::string name, std::int64_t expires, bool session = false) {
    TWebBrowserCookie c;
    c.Domain = std::move(domain);
    c.Path = "/";
    c.Name = std::move(name);
    c.Value = "v=1;2";
    c.Expires = session ? kSessionCookieExpires : ExpiresFromUnixSeconds(expires);
    c.Session = session;
    return c;
}

// Between them the three cookies cover a leading-dot domain with the Secure and HttpOnly flags, a
// host-only domain with its own path, and a session cookie on an IP address. Their SameSite values
// differ, too.
std::vector<TWebBrowserCookie> Sample() {
    auto domainWide = Make(".example.com", "sid", 1893499200);
    domainWide.HTTPOnly = true;
    domainWide.Secure = true;
    domainWide.SameSite = sstLax;
    auto hostOnly = Make("example.com", "pref", 1900000000);
    hostOnly.Path = "/app";
    hostOnly.SameSite = sstSameSite;
    auto session = Make("127.0.0.1", "visit", 0, true);
    return {domainWide, hostOnly, session};
}

void ExpectSame(const TWebBrowserCookie& a, const TWebBrowserCookie& b, bool sameSiteToo) {
    EXPECT_EQ(a.Domain, b.Domain);
    EXPECT_EQ(a.Path, b.Path);
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.Value, b.Value);
    EXPECT_EQ(a.Expires, b.Expires) << a.Name;
    EXPECT_EQ(a.Session, b.Session);
    EXPECT_EQ(a.Secure, b.Secure);
    EXPECT_EQ(a.HTTPOnly, b.HTTPOnly);
    // Netscape lines have no SameSite field, so that round trip passes false here.
    if (sameSiteToo) {
        EXPECT_EQ(a.SameSite, b.SameSite);
    }
}

TEST(Netscape, WritesTheSevenFieldsWithTheHttpOnlyPrefix) {
    // The second field is TRUE only for the domain with a leading dot, and the session cookie's
    // expiry is written as 0.
    EXPECT_EQ(ToNetscape(Sample()),
              "# Netscape HTTP Cookie File\n# Saved by kessarvine-cookies\n\n"
              "#HttpOnly_.example.com\tTRUE\t/\tTRUE\t1893499200\tsid\tv=1;2\n"
              "example.com\tFALSE\t/app\tFALSE\t1900000000\tpref\tv=1;2\n"
              "127.0.0.1\tFALSE\t/\tFALSE\t0\tvisit\tv=1;2\n");
    // For readers that take "#HttpOnly_" lines for comments.
    EXPECT_TRUE(ToNetscape(Sample(), false).find("\n.example.com\tTRUE\t/\tTRUE\t1893499200\tsid\t") !=
                std::string::npos);
}

TEST(Netscape, RoundTripKeepsAllButSameSite) {
    const auto sample = Sample();
    const TImported back = FromNetscape(ToNetscape(sample));
    EXPECT_TRUE(back.problems.empty());
    ASSERT_EQ(back.cookies.size(), sample.size());
    for (size_t i = 0; i < sample.size(); ++i) ExpectSame(back.cookies[i], sample[i], false);
    // The count covers all three cookies, because the format told none of their SameSite values;
    // sstLax on the first comes back as sstNone.
    EXPECT_EQ(back.sameSiteDefaulted, 3u);
    EXPECT_EQ(back.cookies[0].SameSite, sstNone);
}

TEST(Netscape, ReportsLinesItCannotReadByNumber) {
    const TImported imported = FromNetscape(
        "# comment\r\n"
        "\n"
        "a.com\tFALSE\t/\tFALSE\t0\tok\t1\r\n"
        "too\tfew\tfields\n"
        "a.com\tFALSE\t/\tFALSE\tsoon\tbad\t1\n"
        "a.com\tFALSE\t/\tFALSE\t0\tctl\tx\x01y\n"
        "#HttpOnly_a.com\tFALSE\t/\tFALSE\t0\th\t1");
    ASSERT_EQ(imported.cookies.size(), 2u);
    EXPECT_EQ(imported.cookies[0].Name, "ok");
    EXPECT_TRUE(imported.cookies[0].Session);
    EXPECT_TRUE(imported.cookies[1].HTTPOnly);
    EXPECT_EQ(imported.problems,
              (std::vector<std::string>{"line 4: has 3 fields, not 7", "line 5: the expiry 'soon' is not a number",
                                        "line 6: has a control character in the value"}));
}

TEST(PlaywrightJson, RoundTripKeepsEveryField) {
    const auto sample = Sample();
    const std::string json = ToPlaywrightJson(sample);
    // Playwright marks a session cookie with an expiry of -1, where the Netscape text has 0.
    EXPECT_NE(json.find("\"expires\": -1.0"), std::string::npos) << json;
    EXPECT_NE(json.find("\"sameSite\": \"Strict\""), std::string::npos);
    EXPECT_NE(json.find("\"origins\": []"), std::string::npos);
    const TImported back = FromPlaywrightJson(json);
    EXPECT_TRUE(back.problems.empty());
    ASSERT_EQ(back.cookies.size(), sample.size());
    for (size_t i = 0; i < sample.size(); ++i) ExpectSame(back.cookies[i], sample[i], true);
}

TEST(PlaywrightJson, ReportsEntriesItCannotReadAndRejectsOtherJson) {
    // The first entry has no path and a fractional expiry: the path becomes "/" and 1900000000.5
    // is read as 1900000000. The second lacks its value, so it is reported as cookie 2, counting
    // from 1.
    const TImported imported = FromPlaywrightJson(R"({"cookies": [
        {"name": "a", "value": "1", "domain": "x.com", "expires": 1900000000.5, "sameSite": "Lax"},
        {"name": "b", "domain": "x.com"},
        {"name": "c", "value": "1", "domain": "x.com", "sameSite": "Sometimes"}
    ]})");
    ASSERT_EQ(imported.cookies.size(), 1u);
    EXPECT_EQ(imported.cookies[0].Path, "/");
    EXPECT_EQ(UnixSecondsFromExpires(imported.cookies[0].Expires), 1900000000);
    ASSERT_EQ(imported.problems.size(), 2u);
    EXPECT_TRUE(imported.problems[0].starts_with("cookie 2: ")) << imported.problems[0];
    EXPECT_EQ(imported.problems[1], "cookie 3: sameSite \"Sometimes\" is not Strict, Lax or None");
    // None of these has a cookies array to go through, so the import throws instead of returning a
    // list of problems.
    for (const char* text : {"", "[1, 2]", "{\"origins\": []}", "{\"cookies\": 5}", "{oops"}) {
        EXPECT_THROW(FromPlaywrightJson(text), std::invalid_argument) << text;
    }
}

// The site storage travels as the state's "origins"; an entry that Load
// Cookies could not restore is reported by number and left out.
TEST(PlaywrightJson, CarriesTheOriginsBesideTheCookies) {
    const std::vector<TWebBrowserOriginStorage> origins = {
        {"https://app.example.com",
         R"({"origin":"https://app.example.com","localStorage":[{"name":"t","value":"1"}]})"}};
    const std::string text = ToPlaywrightJson({}, origins);
    EXPECT_NE(text.find(R"("origin": "https://app.example.com")"), std::string::npos) << text;
    const TImported back = FromPlaywrightJson(text);
    ASSERT_EQ(back.origins.size(), 1u);
    EXPECT_EQ(back.origins[0].Origin, "https://app.example.com");
    // The second export is compared with the first, not with the string given above, because the
    // writer lays the JSON out with its own spacing.
    EXPECT_EQ(ToPlaywrightJson({}, back.origins), text);

    // The second origin has no localStorage and is still accepted; only the about:blank entry is
    // dropped, and its number counts from 1.
    const TImported bad = FromPlaywrightJson(
        R"({"cookies": [], "origins": [{"origin": "about:blank", "localStorage": []}, {"origin": "http://a.test"}]})");
    ASSERT_EQ(bad.origins.size(), 1u);
    EXPECT_EQ(bad.origins[0].Origin, "http://a.test");
    EXPECT_EQ(bad.problems,
              std::vector<std::string>{R"(origin 1.origin: "about:blank" is not an http or https origin)"});
}

}  // namespace
