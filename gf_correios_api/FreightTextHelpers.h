#pragma once
// Small text helpers the freight-gateway handlers use on values for the postal
// REST API. Windows-1252 text; none of them fails.
#include <string>
#include <string_view>

// Portuguese accented letters to plain ones (São -> Sao), same length.
std::string RemoveAccents(std::string_view Text);
// The characters 0 to 9 of Text, in order.
std::string OnlyDigits(std::string_view Text);
// Fills Text to Width with copies of Fill, on the right or on the left; a text
// already that long comes back unchanged, never cut.
std::string PadText(std::string_view Text, int Width, bool Right, std::string_view Fill);
// True when at least two characters of Text differ.
bool HasDistinctCharacters(std::string_view Text);
