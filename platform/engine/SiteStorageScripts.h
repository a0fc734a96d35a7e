#pragma once
// The scripts that read and write one origin's storage from a document of
// that origin, in the format of a storage state's "origins" entry: plain
// JSON values as "value", the rest (Date, Map, typed arrays, ...) in the
// tagged form of "valueEncoded". Values that neither can carry (Blob, File,
// CryptoKey, text with unpaired surrogates) are skipped and counted.
#include <string>

// Resolves to {state: JSON text of the entry, "" when the origin keeps
// nothing; skipped: count}.
const std::string& ReadSiteStorageScript();

// Takes the entry's JSON text as `state`; resolves to the count of values
// that could not be written. A database of the entry replaces the one of that
// name; localStorage entries are set over what is there.
const std::string& RestoreSiteStorageScript();
