/*
 * Turns origins' storage into the text of one JSON file and back, holding both directions to the
 * same checks. Text goes through Parse, which measures its nesting before building any value, and
 * then CheckEntry walks each entry down to its stores and indexes, carrying a path that the error
 * names. Writing joins the checked entries and measures the result before any file is replaced.
 * Reading keeps each entry as JSON text again, so what was decoded can be encoded later without a
 * second format. Failures of the JSON library leave as ESiteStorageError, the type callers catch.
 */
#include "cookies/SiteStorageFile.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string_view>

#include "cookies/JsonNesting.h"
#include "platform/runtime/Files.h"

namespace {

using Json = nlohmann::ordered_json;

// nlohmann's messages start with their own tag, "[json.exception.parse_error.101] ".
std::string WithoutTag(const char* message) {
    std::string text(message);
    if (text.starts_with('[')) {
        if (const size_t end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
}

[[noreturn]] void Bad(const std::string& where, const std::string& problem) {
    throw ESiteStorageError(where + ": " + problem);
}

// The reference points into object, which must outlive it. Callers check that object is an object
// first, or the message would speak of a missing member instead of the wrong type.
const Json& Member(const Json& object, const char* name, const std::string& where) {
    if (!object.contains(name)) Bad(where, std::string("has no \"") + name + "\"");
    return object.at(name);
}

void CheckString(const Json& value, const std::string& where) {
    if (!value.is_string()) Bad(where, "is not a string");
}

const Json& CheckArray(const Json& object, const char* name, const std::string& where, bool required) {
    // Returned by reference for an absent list, so it has to outlive the call; a local array would
    // leave callers iterating over a destroyed value.
    static const Json kEmpty = Json::array();
    // Only absence is excused: an optional member that is there but null or an object still fails
    // as not a list.
    if (!required && !object.contains(name)) return kEmpty;
    const Json& value = Member(object, name, where);
    if (!value.is_array()) Bad(where + "." + name, "is not a list");
    return value;
}

void CheckObject(const Json& value, const std::string& where) {
    if (!value.is_object()) Bad(where, "is not an object");
}

// An origin is a scheme, a host and at most a port: no path, query, fragment
// or user part. A host is a bracketed IPv6 address or a name or IPv4 address.
bool IsHttpOrigin(std::string_view text) {
    if (text.starts_with("https://")) {
        text.remove_prefix(8);
    } else if (text.starts_with("http://")) {
        text.remove_prefix(7);
    } else {
        return false;
    }
    size_t hostEnd = 0;
    if (text.starts_with('[')) {
        hostEnd = text.find(']');
        // No closing bracket, or nothing between the two ("[]"), is no address.
        if (hostEnd == std::string_view::npos || hostEnd == 1) return false;
        if (text.substr(1, hostEnd - 1).find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
            return false;
        }
        // Steps past the "]" so that what remains is the port part, as in the branch for names.
        ++hostEnd;
    } else {
        hostEnd = text.find_first_of("/?#:@[] \t\n\v\f\r");
        if (hostEnd == std::string_view::npos) hostEnd = text.size();
        if (hostEnd == 0) return false;
    }
    const std::string_view port = text.substr(hostEnd);
    if (port.empty()) return true;
    // The size counts the colon, so 2 to 6 means one to five digits: ":8443" has size 5 and
    // passes, a lone ":" does not.
    return port.front() == ':' && port.size() >= 2 && port.size() <= 6 &&
           port.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

// Only pages served over HTTP(S) have storage the browser can reach by
// address; "null" and file: origins have none of their own.
void CheckOriginText(const Json& origin, const std::string& where) {
    CheckString(origin, where);
    if (!IsHttpOrigin(origin.get_ref<const std::string&>())) {
        Bad(where, "\"" + origin.get<std::string>() + "\" is not an http or https origin");
    }
}

void CheckDatabase(const Json& database, const std::string& where) {
    CheckObject(database, where);
    CheckString(Member(database, "name", where), where + ".name");
    const Json& version = Member(database, "version", where);
    // The type is tested first because get<double> on a string would raise the library's own type
    // error, which DecodeSiteStorage does not turn into ESiteStorageError.
    if (!version.is_number() || version.get<double>() < 1) Bad(where + ".version", "is not a version number");
    size_t s = 0;
    for (const Json& store : CheckArray(database, "stores", where, true)) {
        const std::string at = where + ".stores[" + std::to_string(s++) + "]";
        CheckObject(store, at);
        CheckString(Member(store, "name", at), at + ".name");
        // Records must be there as a list, but what each one holds is not looked at here.
        CheckArray(store, "records", at, true);
        size_t i = 0;
        for (const Json& index : CheckArray(store, "indexes", at, false)) {
            const std::string indexAt = at + ".indexes[" + std::to_string(i++) + "]";
            CheckObject(index, indexAt);
            CheckString(Member(index, "name", indexAt), indexAt + ".name");
        }
    }
}

// Only the origin is required; an entry without localStorage or indexedDB passes. Members not
// named here are neither checked nor dropped, and stay in the entry when it is written out.
void CheckEntry(const Json& entry, const std::string& where) {
    CheckObject(entry, where);
    CheckOriginText(Member(entry, "origin", where), where + ".origin");
    size_t n = 0;
    for (const Json& item : CheckArray(entry, "localStorage", where, false)) {
        const std::string at = where + ".localStorage[" + std::to_string(n++) + "]";
        CheckObject(item, at);
        CheckString(Member(item, "name", at), at + ".name");
        CheckString(Member(item, "value", at), at + ".value");
    }
    n = 0;
    for (const Json& database : CheckArray(entry, "indexedDB", where, false)) {
        CheckDatabase(database, where + ".indexedDB[" + std::to_string(n++) + "]");
    }
}

Json Parse(std::string_view text) {
    // Has to come before Json::parse, which would already have built the deep value by the time
    // anything could measure it.
    if (const auto where = WhereJsonNestsTooDeep(text)) throw ESiteStorageError(TooDeepMessage(*where));
    try {
        return Json::parse(text);
    } catch (const Json::parse_error& error) {
        throw ESiteStorageError(WithoutTag(error.what()));
    }
}

}  // namespace

std::string SiteStorageFilePath(const std::string& cookieFilePath) {
    return FileBeside(cookieFilePath, std::string(kSiteStorageFileName));
}

namespace {

// An entry's JSON, checked as decoding checks it, written compact: an
// indented file grows with the square of its values' depth (a page's 600 KB
// of nested lists made 300 MB).
std::string CompactEntry(const std::string& state, const std::string& where, const std::string* origin) {
    // An ESiteStorageError from Parse or CheckEntry is no Json::exception, so it passes the catch
    // below with its place intact.
    try {
        const Json entry = Parse(state);
        CheckEntry(entry, where);
        // A null origin skips this comparison. CheckEntry has to run first, as it proves that the
        // member exists and is a string.
        if (origin != nullptr && entry.at("origin") != *origin) Bad(where + ".origin", "is not " + *origin);
        // Compact output escapes line breaks inside strings, so an entry is always a single line,
        // which the layout of SiteStorageText counts on.
        return entry.dump();
    } catch (const Json::exception& error) {
        throw ESiteStorageError(WithoutTag(error.what()));
    }
}

}  // namespace

std::string EncodeOriginEntry(const TWebBrowserOriginStorage& origin, const std::string& where) {
    return CompactEntry(origin.State, where, &origin.Origin);
}

void CheckOriginStorage(const TWebBrowserOriginStorage& origin, const std::string& where) {
    // Checking costs a full parse and dump; a caller that also needs the text should call
    // EncodeOriginEntry once instead.
    static_cast<void>(EncodeOriginEntry(origin, where));
}

std::string SiteStorageText(const std::vector<std::string>& entries) {
    // An origin to a line.
    std::string text = "{\"origins\":[";
    // Entries are pasted in as they are, so each must already be checked JSON. Two entries A and B
    // give {"origins":[, then A, on a line, B on the next and ]} on the last; none give
    // {"origins":[]}.
    for (size_t i = 0; i < entries.size(); ++i) text += (i == 0 ? "\n" : ",\n") + entries[i];
    return text + (entries.empty() ? "]}\n" : "\n]}\n");
}

std::string EncodeSiteStorage(const std::vector<TWebBrowserOriginStorage>& origins) {
    std::vector<std::string> entries;
    entries.reserve(origins.size());
    // The null pointer leaves the state's own "origin" uncompared with origin.Origin, which serves
    // only to name the entry in errors; the file gets the one in the state.
    for (const auto& origin : origins) entries.push_back(CompactEntry(origin.State, origin.Origin, nullptr));
    return SiteStorageText(entries);
}

std::vector<TWebBrowserOriginStorage> DecodeSiteStorage(std::string_view text) {
    const Json state = Parse(text);
    if (!state.is_object()) throw ESiteStorageError("the file is not a JSON object");
    if (!state.contains("origins")) throw ESiteStorageError("the file has no \"origins\" list");
    std::vector<TWebBrowserOriginStorage> origins;
    for (const Json& entry : CheckArray(state, "origins", "the file", true)) {
        // One origin is added per entry, so the size so far is the position of this entry: the
        // third is named origins[2]. The first bad entry raises, and no partial list is returned.
        CheckEntry(entry, "origins[" + std::to_string(origins.size()) + "]");
        // State holds the whole entry, its "origin" included, which is the form CompactEntry
        // parses.
        origins.push_back({entry.at("origin").get<std::string>(), entry.dump()});
    }
    return origins;
}

void CheckSiteStorageSize(const std::string& path, const std::string& text, size_t largest) {
    // What Load would refuse is not written over what it can read.
    if (text.size() > largest) {
        // The shift gives whole MiB, rounded down: 3500000 bytes read as 3.
        throw ESiteStorageError("The site storage file \"" + path + "\" was not written: it would be " +
                                std::to_string(text.size() >> 20) + " MiB, more than the " +
                                std::to_string(largest >> 20) + " MiB this program reads. " + "It keeps what it held");
    }
}

void WriteSiteStorageFile(const std::string& path, const std::vector<TWebBrowserOriginStorage>& origins,
                          const std::vector<FileReplacement>& alongside, bool keepPrevious, size_t largest) {
    // Encoding and measuring both come before ReplaceFilesContents, so a bad entry or too large a
    // text raises while every file, those alongside included, is still untouched.
    const std::string text = EncodeSiteStorage(origins);
    CheckSiteStorageSize(path, text, largest);
    std::vector<FileReplacement> files{{path, text, keepPrevious}};
    files.insert(files.end(), alongside.begin(), alongside.end());
    ReplaceFilesContents(files);
}

std::optional<std::vector<TWebBrowserOriginStorage>> ReadSiteStorageFile(const std::string& path) {
    // No file gives nothing, while a file whose list is empty gives an empty vector; callers can
    // tell the two apart.
    if (!PathExists(path)) return std::nullopt;
    // Read outside the try, so a failure to read keeps its own message and is not reported as
    // damage.
    const std::string text = ReadFileContents(path);
    try {
        return DecodeSiteStorage(text);
    } catch (const ESiteStorageError& error) {
        // DecodeSiteStorage knows only the place within the text, so the path is added here.
        throw ESiteStorageError("The site storage file \"" + path + "\" is damaged: " + error.Message +
                                ". Nothing was loaded from it, and it was left as it is");
    }
}

namespace {

// Two origins with three skipped values give "Site storage saved (2 origins, 3 values skipped)";
// with none skipped the second part is left out.
std::string Counted(const char* what, size_t origins, size_t skipped) {
    std::string line = std::string("Site storage ") + what + " (" + std::to_string(origins) + " origins";
    if (skipped > 0) line += ", " + std::to_string(skipped) + " values skipped";
    return line + ")";
}

}  // namespace

std::string SiteStorageSavedLine(size_t origins, size_t skipped) { return Counted("saved", origins, skipped); }

std::string SiteStorageLoadedLine(size_t origins, size_t skipped) { return Counted("loaded", origins, skipped); }
