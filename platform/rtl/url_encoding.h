#pragma once
// Percent-encoding of text that goes into a URL: one encoder for the REST gateway,
// the HTTP client's paths and the stand-in's tracking addresses.
#include <string>
#include <string_view>

// Every byte for which `keep` is false as %XX (upper-case hex); the others as they are.
std::string PercentEncode(std::string_view bytes, bool (*keep)(unsigned char));

// A value inside a URL (a path segment or a query value): the system's text
// converted to UTF-8, as the REST peers read it; letters, digits and "-._~" as
// they are, every other byte as %XX.
std::string EncodeUrlComponent(std::string_view cp1252_text);
