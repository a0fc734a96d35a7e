#pragma once
// Text for people: messages may quote a file or a page, whose bytes need
// not be UTF-8; a terminal or a window shows them as U+FFFD instead.
#include <string>
#include <string_view>

// The length of the well-formed UTF-8 sequence at the start of text (1 to
// 4), or 0 when it starts with none (overlong forms, surrogates and code
// points past U+10FFFF included). text is not empty.
size_t Utf8SequenceLength(std::string_view text);

// The text with every byte that does not belong to a well-formed UTF-8
// sequence (overlong forms, surrogates and code points past U+10FFFF
// included) replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);
