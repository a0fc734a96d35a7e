#pragma once
// How deep JSON text nests, found without building it: the JSON library
// builds, copies, compares and writes values by recursion, so text nested
// deep enough (a 200 KB file of brackets) would overflow the stack of any
// thread that took it in. Every JSON text from a file or a page is measured
// here before it is parsed.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The deepest nesting of lists and objects any text this program reads or
// writes may have. A storage file's IndexedDB value starts at depth 9
// (origins, entry, databases, database, stores, store, records, record), so
// values keep 240 levels (the read script's limit) with room for other
// tools' encodings.
inline constexpr size_t kMaxJsonNesting = 512;

// Where text first nests deeper than limit: "line L, column C" (1-based,
// columns in bytes), or nothing when it does not. Brackets inside strings do
// not count; the text need not be valid JSON.
std::optional<std::string> WhereJsonNestsTooDeep(std::string_view text, size_t limit = kMaxJsonNesting);

// The message for text that nests too deep, at where.
std::string TooDeepMessage(const std::string& where, size_t limit = kMaxJsonNesting);
