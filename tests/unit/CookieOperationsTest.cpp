#include "cookies/CookieOperations.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <utility>

#include "TempDir.h"
#include "cookies/CookieFile.h"
#include "cookies/CookieText.h"
#include "cookies/SavedFiles.h"
#include "platform/runtime/Errors.h"
#include "platform/runtime/Files.h"

namespace {

using Lines = std::vector<std::string>;

class RecordingStore : public ICookieStore {
public:
    void AddCookie(TWebBrowserCookie cookie) override {
        if (cookie.Name == "refused") throw Exception("the engine said no");
        if (cookie.Name == "broken") throw std::logic_error("not an Exception");
        added.push_back(std::move(cookie));
    }
    void DeleteAllCookies() override { added.clear(); }
    std::vector<TWebBrowserCookie> added;
};

class RecordingLog : public IActivityLog {
public:
    void AppendLine(const std::string& line) override { lines.push_back(line); }
    Lines lines;
};

const TDateTime kNow = static_cast<double>(DaySerialFromDate(2026, 12, 16)) + 0.5;

class CookieOperations : public testing::Test {
protected:
    TWebBrowserCookie Cookie(std::string name, TDateTime expires) {
        TWebBrowserCookie cookie;
        cookie.Domain = "example.com";
        cookie.Path = "/";
        cookie.Name = std::move(name);
        cookie.Value = "v";
        cookie.Expires = expires;
        return cookie;
    }
    std::string Line(std::string name, TDateTime expires) {
        return CookieToLine(Cookie(std::move(name), expires), format);
    }
    void WriteLines(const Lines& lines) {
        std::string bytes = "\xEF\xBB\xBF";
        for (const auto& line : lines) bytes += line + "\r\n";
        WriteBytes(path, bytes);
    }
    void Load() { AddCookiesFromFile(path, format, store, log, kNow); }

    TempDir dir;
    std::string path = dir.File("kessarvine.cfg");
    TFormatSettings format = MakeCookieFormatSettings();
    RecordingStore store;
    RecordingLog log;
};

TEST_F(CookieOperations, SaveWritesTheHeaderAndOneLinePerCookie) {
    const std::vector cookies = {Cookie("a", kNow + 1), Cookie("b", kNow + 2), Cookie("c", kNow + 3)};
    EXPECT_EQ(WriteSaveFiles(path, cookies, format, {}).savedLine, "") << "no site storage, no line of its own";
    EXPECT_EQ(ReadBytes(path),
              "\xEF\xBB\xBF"
              "daPolvaneCookies v1\r\n"
              "example.com\t/\ta\tv\t2026-12-17 12:00:00.000\tfalse\tfalse\tfalse\tsstnone\r\n"
              "example.com\t/\tb\tv\t2026-12-18 12:00:00.000\tfalse\tfalse\tfalse\tsstnone\r\n"
              "example.com\t/\tc\tv\t2026-12-19 12:00:00.000\tfalse\tfalse\tfalse\tsstnone\r\n");
}

TEST_F(CookieOperations, TheFirstSaveMakesTheMissingDataFolderForItsOwnerOnly) {
    const std::string nested = dir.File("share/kessarvine/kessarvine.cfg");
    const std::vector cookies = {Cookie("a", kNow + 1)};
    WriteSaveFiles(nested, cookies, format, {});
    EXPECT_EQ(ReadBytes(nested), EncodeCookieFile(cookies, format));
    for (const char* folder : {"share", "share/kessarvine"}) {
        struct stat info {};
        ASSERT_EQ(::stat(dir.File(folder).c_str(), &info), 0) << folder;
        EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
    }
    // An existing folder keeps its mode.
    std::filesystem::permissions(dir.Path(), std::filesystem::perms(0755));
    WriteSaveFiles(path, cookies, format, {});
    EXPECT_EQ(std::filesystem::status(dir.Path()).permissions(), std::filesystem::perms(0755));
}

TEST_F(CookieOperations, SavingNoCookiesMakesNoFolder) {
    WriteSaveFiles(dir.File("share/kessarvine/kessarvine.cfg"), {}, format, {});
    EXPECT_FALSE(std::filesystem::exists(dir.File("share")));
}

TEST_F(CookieOperations, SavingNoCookiesLeavesTheOldFileAlone) {
    WriteBytes(path, "old");
    WriteSaveFiles(path, {}, format, {});
    EXPECT_EQ(ReadBytes(path), "old");
}

TEST_F(CookieOperations, LoadWithoutAFileSaysSo) {
    Load();
    EXPECT_EQ(log.lines, Lines{"Cookie-File not exists: " + path});
}

TEST_F(CookieOperations, LoadOfSomethingThatIsNotAFileIsAnErrorNotAMissingFile) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_THROW(Load(), EFOpenError);
    std::filesystem::remove(path);
    std::filesystem::create_directories(path);
    EXPECT_THROW(Load(), EFOpenError);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(store.added.empty());
}

TEST_F(CookieOperations, LoadAddsUnexpiredCookiesAndReportsBadLines) {
    // The expiry decides, not the session flag: a flagged line that has not
    // expired is added (and list and check say so).
    TWebBrowserCookie flagged = Cookie("flagged", kNow + 1);
    flagged.Session = true;
    WriteLines({
        "any header at all",
        Line("valid", kNow + 1),
        CookieToLine(flagged, format),
        Line("expired", kNow - 1),
        Line("session", UnixDateDelta - 1.0 / 86400.0),
        "d\tp\tn\tv\t2030-01-01\ttrue\ttrue\ttrue",
        "",
        Line("exactly-now", kNow),
        Line("refused", kNow + 1),
        Line("tab", kNow + 1) + "\t",
    });
    Load();
    ASSERT_EQ(store.added.size(), 3u);
    EXPECT_EQ(store.added[0].Name, "valid");
    EXPECT_EQ(store.added[1].Name, "flagged");
    EXPECT_EQ(store.added[2].Name, "exactly-now");
    EXPECT_EQ(log.lines,
              (Lines{"Cookie with wrong length 8", "Cookie with wrong length 0",
                     "addCookies-Exception: the engine said no", "Cookie with wrong length 10", "Add 3 cookies"}));
}

TEST_F(CookieOperations, LoadOfAnEmptyOrHeaderOnlyFileAddsNothing) {
    for (const std::string bytes : {"", "\xEF\xBB\xBF",
                                    "\xEF\xBB\xBF"
                                    "daPolvaneCookies v1\r\n"}) {
        WriteBytes(path, bytes);
        log.lines.clear();
        Load();
        EXPECT_EQ(log.lines, Lines{"Add 0 cookies"});
    }
    EXPECT_TRUE(store.added.empty());
}

TEST_F(CookieOperations, ABadExpiryStopsTheLoadKeepingWhatWasAdded) {
    WriteLines({"header", Line("first", kNow + 1), "d\tp\tn\tv\tyesterday\ttrue\ttrue\ttrue\tsstlax",
                Line("never", kNow + 1)});
    EXPECT_THROW(Load(), EConvertError);
    ASSERT_EQ(store.added.size(), 1u);
    EXPECT_EQ(store.added[0].Name, "first");
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(CookieOperations, AnErrorOutsideTheGeneralClassStopsTheLoad) {
    WriteLines({"header", Line("broken", kNow + 1), Line("never", kNow + 1)});
    EXPECT_THROW(Load(), std::logic_error);
    EXPECT_TRUE(store.added.empty());
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(CookieOperations, AFileThatIsNotUtf8AddsNothingAndLogsNothing) {
    WriteBytes(path, "header\r\n\xFF\xFE");
    EXPECT_THROW(Load(), EEncodingError);
    EXPECT_TRUE(store.added.empty());
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(CookieOperations, DeleteRemovesTheFilesAndTheirPreviousGenerations) {
    const std::vector<std::string> files = {path, PreviousGenerationPath(path), dir.File("kessarvine-storage.json"),
                                            PreviousGenerationPath(dir.File("kessarvine-storage.json"))};
    for (const auto& file : files) WriteBytes(file, "x");
    WriteBytes(dir.File("other"), "kept");
    DeleteSavedFiles(path);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"other"});
    EXPECT_NO_THROW(DeleteSavedFiles(path)) << "files that are not there are no error";
}

}  // namespace
