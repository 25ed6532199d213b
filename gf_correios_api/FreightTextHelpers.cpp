/*
 * Text helpers that keep no state: two pass straight to shared functions, the others pad text and
 * test it for variety.
 */
#include "gf_correios_api/FreightTextHelpers.h"

#include "server/common/base/ServerCfgs.h"
#include "server/common/catalogue/orvMacroCaption.h"

std::string RemoveAccents(std::string_view Text) { return FoldAccents(Text); }

std::string OnlyDigits(std::string_view Text) { return KeepDigits(Text); }

std::string PadText(std::string_view Text, int Width, bool Right, std::string_view Fill) {
  // Signed arithmetic lets an overlong text give a negative n, hence no filler; "42" to width 5
  // gives 3 copies.
  long long n = static_cast<long long>(Width) - static_cast<long long>(Text.size());
  std::string filler;
  for (long long i = 0; i < n; ++i) filler += Fill;
  return Right ? std::string(Text) + filler : filler + std::string(Text);
}

bool HasDistinctCharacters(std::string_view Text) {
  return !Text.empty() && Text.find_first_not_of(Text[0]) != std::string_view::npos;
}
