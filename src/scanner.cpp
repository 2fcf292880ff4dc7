#include "scanner.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace harvoke::scanner {

namespace {

bool keeps_in_slug(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto category = static_cast<UCharCategory>(u_charType(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

}  // namespace

std::string slugify(std::string_view name) {
  // The root locale keeps slugs the same whatever locale the program runs in.
  icu::UnicodeString lower = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  lower.toLower(icu::Locale::getRoot());

  icu::UnicodeString slug;
  for (int32_t i = 0; i < lower.length(); i = lower.moveIndex32(i, 1)) {
    const UChar32 c = lower.char32At(i);
    slug.append(keeps_in_slug(c) ? c : static_cast<UChar32>(u'-'));
  }
  int32_t begin = 0;
  int32_t end = slug.length();
  while (begin < end && slug.charAt(begin) == u'-') ++begin;
  while (end > begin && slug.charAt(end - 1) == u'-') --end;

  std::string out;
  slug.tempSubStringBetween(begin, end).toUTF8String(out);
  return out;
}

}  // namespace harvoke::scanner
