#pragma once
// The shipment-list methods of the library (volumes ready for labels and
// posting lists, and the posting-list XML), registered after the SIGEP ones.
#include <cstdint>
#include <optional>
#include <string_view>

void RegisterSigepEmbarquesMethods();

// A postcode as an 8-digit number: its digits, left-padded with zeros; none
// when it has no digit or more than eight.
std::optional<uint32_t> PostcodeNumber(std::string_view text);
