// restore-previous: what the last save replaced, brought back.
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/Commands.h"
#include "cli/ToolIO.h"
#include "cookies/SiteStorageFile.h"
#include "platform/runtime/Files.h"

int RestorePrevious(const std::string& given) {
    const std::string file = CookieFileOrDefault(given);
    // Both files at once: the storage file belongs with the cookie file it
    // was saved with.
    std::vector<std::pair<std::string, std::string>> brought;
    for (const std::string& path : {file, SiteStorageFilePath(file)}) {
        const std::string previous = PreviousGenerationPath(path);
        if (NameTaken(previous)) brought.emplace_back(path, ReadFileContents(previous));
    }
    if (brought.empty())
        Fail(file, "there is no previous generation to bring back (no " + PreviousGenerationPath(file) + ")");
    std::vector<FileReplacement> files;
    files.reserve(brought.size());
    for (const auto& [path, bytes] : brought) files.push_back({path, bytes, true});
    ReplaceFilesContents(files);
    for (const auto& [path, bytes] : brought) {
        std::cerr << "kessarvine-cookies: brought back the previous " << path << "; what it held is now "
                  << PreviousGenerationPath(path) << " (restore-previous again undoes this)\n";
    }
    return 0;
}
