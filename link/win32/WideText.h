// UTF-8, the link's text, to and from UTF-16, Windows' own.
//
//   Wide(text)   UTF-8 to UTF-16
//   Utf8(text)   UTF-16 to UTF-8
#pragma once

#include <string>
#include <string_view>

std::wstring Wide(std::string_view text);
std::string Utf8(std::wstring_view text);
