#pragma once
// JSON strings written straight into text, byte for byte as nlohmann::json's
// dump writes them (without ensure_ascii): the storageState export is
// written as it goes instead of built as a document first, and the files it
// wrote before must come out the same.
#include <string>
#include <string_view>

// Appends the text as a JSON string, quotes included: '"' and '\' escaped,
// the control characters U+0000 to U+001F as \b \t \n \f \r where JSON has
// a short form and as \u00xx (lower-case hex) where it has none; everything
// else, U+007F and every non-ASCII character included, as it is. Raises
// std::invalid_argument for text that is not UTF-8, which JSON cannot carry.
void AppendJsonString(std::string& out, std::string_view text);
