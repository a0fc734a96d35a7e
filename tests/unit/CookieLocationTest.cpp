#include "cookies/CookieLocation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/runtime/Errors.h"
#include "platform/runtime/Files.h"

namespace {

struct LocationCase {
    const char* name;
    TCookieLocationFacts facts;
    const char* expected;  // nullptr: no place can be found
};

const std::optional<std::string> kUnset;

// Installed in /usr/bin (a package) or /usr/local/bin (cmake --install); run
// from a build tree, an unpacked package or a copy, the executable's folder
// differs from the install folder.
const LocationCase kCases[] = {
    {"installed, data home set",
     {"/usr/bin", "/usr/bin", "/home/ana/data", "/home/ana"},
     "/home/ana/data/kessarvine/kessarvine.cfg"},
    {"installed, data home unset",
     {"/usr/bin", "/usr/bin", kUnset, "/home/ana"},
     "/home/ana/.local/share/kessarvine/kessarvine.cfg"},
    {"installed, data home empty",
     {"/usr/bin", "/usr/bin", "", "/home/ana"},
     "/home/ana/.local/share/kessarvine/kessarvine.cfg"},
    {"installed, data home relative",
     {"/usr/bin", "/usr/bin", "data", "/home/ana"},
     "/home/ana/.local/share/kessarvine/kessarvine.cfg"},
    {"installed, trailing slashes",
     {"/usr/local/bin/", "/usr/local/bin", "/home/ana/data//", "/home/ana/"},
     "/home/ana/data/kessarvine/kessarvine.cfg"},
    {"installed, run as root",
     {"/usr/bin", "/usr/bin", kUnset, "/root"},
     "/root/.local/share/kessarvine/kessarvine.cfg"},
    {"installed, home is /", {"/usr/bin", "/usr/bin", kUnset, "/"}, "/.local/share/kessarvine/kessarvine.cfg"},
    {"installed, no usable home or data home", {"/usr/bin", "/usr/bin", "data", ""}, nullptr},
    {"installed, relative home", {"/usr/bin", "/usr/bin", kUnset, "ana"}, nullptr},
    {"build tree",
     {"/work/kessarvine/build/bin", "/usr/local/bin", "/home/ana/data", "/home/ana"},
     "/work/kessarvine/build/bin/kessarvine.cfg"},
    {"package unpacked into a folder",
     {"/tmp/unpacked/usr/bin", "/usr/bin", "/home/ana/data", "/home/ana"},
     "/tmp/unpacked/usr/bin/kessarvine.cfg"},
    {"copied folder, run as root", {"/opt/kessarvine", "/usr/bin", kUnset, "/root"}, "/opt/kessarvine/kessarvine.cfg"},
    {"copied folder, no home at all", {"/opt/kessarvine", "/usr/bin", kUnset, ""}, "/opt/kessarvine/kessarvine.cfg"},
    {"a build for /usr/local run from /usr/bin",
     {"/usr/bin", "/usr/local/bin", kUnset, "/home/ana"},
     "/usr/bin/kessarvine.cfg"},
    {"executable in /", {"/", "/usr/bin", kUnset, "/root"}, "/kessarvine.cfg"},
};

TEST(CookieLocation, FollowsWhereTheProgramRunsFrom) {
    for (const LocationCase& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.expected == nullptr) {
            EXPECT_THROW(CookieFileLocation(c.facts), Exception);
        } else {
            EXPECT_EQ(CookieFileLocation(c.facts), c.expected);
        }
    }
}

// Sets an environment variable for one test, or unsets it (nullptr).
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(CookieLocation, TheRunningProgramsFactsComeFromTheProcess) {
    ScopedEnvironment home("HOME", "/home/ana");
    {
        ScopedEnvironment data("XDG_DATA_HOME", nullptr);
        const TCookieLocationFacts facts = RunningProgramFacts();
        EXPECT_EQ(facts.executableFolder + "/", ExecutableDirectory());
        EXPECT_EQ(facts.home, "/home/ana");
        EXPECT_EQ(facts.xdgDataHome, kUnset);
        // The tests run from the build tree: the file is beside them.
        EXPECT_EQ(CookieFilePath(), ExecutableDirectory() + "kessarvine.cfg");
    }
    ScopedEnvironment data("XDG_DATA_HOME", "");
    EXPECT_EQ(RunningProgramFacts().xdgDataHome, std::optional<std::string>(""));
}

TEST(CookieLocation, AHomeThatIsNotAnAbsolutePathIsLookedUp) {
    ScopedEnvironment home("HOME", "relative");
    const std::string found = RunningProgramFacts().home;
    EXPECT_NE(found, "relative");
    EXPECT_TRUE(found.empty() || found.starts_with('/')) << found;
}

}  // namespace
