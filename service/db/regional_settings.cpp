// The system's regional settings, read from the environment's locale without
// touching the process locale (numbers in SQL and in pages never depend on it).
#include "regional_settings.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <array>
#include <string_view>
#include <utility>

namespace {

// Falls back to returning the text unchanged when the codeset needs no conversion, iconv does not
// know it, or the conversion fails, so the caller gets no error.
std::string ToUtf8(const std::string& text, const std::string& codeset) {
  if (text.empty() || codeset == "UTF-8" || codeset == "utf-8" || codeset == "ANSI_X3.4-1968") return text;
  iconv_t cd = iconv_open("UTF-8", codeset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  // iconv takes a non-const input pointer and advances it, so it works on a copy.
  std::string in = text;
  // Four bytes is the longest UTF-8 sequence; should the buffer still be too small, iconv fails
  // and the original text is returned.
  std::string out(text.size() * 4 + 4, '\0');
  char* inPtr = in.data();
  size_t inLeft = in.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  const size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  if (result == static_cast<size_t>(-1)) return text;
  // outLeft counts the bytes iconv did not fill; cutting them off removes the trailing NULs.
  out.resize(out.size() - outLeft);
  return out;
}

RegionalSettings ReadSystemRegionalSettings() {
  // What the "C" locale says, used when the environment names no usable locale.
  RegionalSettings settings{".", "", "%m/%d/%y"};
  locale_t locale = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return settings;
  // The strings belong to the locale object, so each is copied into a std::string before
  // freelocale.
  const std::string codeset = nl_langinfo_l(CODESET, locale);
  settings.decimalSeparator = nl_langinfo_l(RADIXCHAR, locale);
  settings.currencySymbol = ToUtf8(nl_langinfo_l(CURRENCY_SYMBOL, locale), codeset);
  settings.shortDateFormat = nl_langinfo_l(D_FMT, locale);
  freelocale(locale);
  return settings;
}

// A POSIX date pattern as a day/month/year picture: "%d.%m.%Y" -> "dd.MM.yyyy".
std::string AsPicture(std::string_view format) {
  // Without a '%' the format is taken for a picture already and passes through.
  if (format.find('%') == std::string_view::npos) return std::string(format);
  std::string picture;
  for (size_t i = 0; i < format.size(); ++i) {
    // Literal separators are copied, and so is a '%' at the very end, which has no conversion
    // letter after it.
    if (format[i] != '%' || i + 1 == format.size()) {
      picture += format[i];
      continue;
    }
    bool unpadded = false;
    char conversion = format[++i];
    // A '-' or '_' flag drops the leading zero: "%-d.%-m.%Y" becomes "d.M.yyyy".
    if ((conversion == '-' || conversion == '_') && i + 1 < format.size()) {
      unpadded = true;
      conversion = format[++i];
    }
    switch (conversion) {
      case 'd': picture += unpadded ? "d" : "dd"; break;
      case 'e': picture += "d"; break;
      case 'm': picture += unpadded ? "M" : "MM"; break;
      case 'Y': picture += "yyyy"; break;
      case 'y': picture += "yy"; break;
      // An unknown conversion stays in the picture with its '%', so it matches no table entry and
      // DateFormatIndex returns 0.
      default:
        picture += '%';
        picture += conversion;
    }
  }
  return picture;
}

}  // namespace

const RegionalSettings& SystemRegionalSettings() {
  // The static is initialized on the first call, so later changes to the environment go unseen
  // until a restart.
  static const RegionalSettings settings = ReadSystemRegionalSettings();
  return settings;
}

int DateFormatIndex(const std::string& shortDateFormat) {
  // The position in this table is the returned number, so the order must stay. "%d.%m.%Y" becomes
  // "dd.MM.yyyy", found at i = 3, giving 4; two-digit years and mixed forms such as "d.MM.yyyy"
  // give 0.
  static const std::array<std::pair<const char*, const char*>, 8> formats{{
      {"M/d/yyyy", "MM/dd/yyyy"},
      {"d/M/yyyy", "dd/MM/yyyy"},
      {"d-M-yyyy", "dd-MM-yyyy"},
      {"d.M.yyyy", "dd.MM.yyyy"},
      {"M-d-yyyy", "MM-dd-yyyy"},
      {"M.d.yyyy", "MM.dd.yyyy"},
      {"yyyy/M/d", "yyyy/MM/dd"},
      {"yyyy.M.d", "yyyy.MM.dd"},
  }};
  const std::string picture = AsPicture(shortDateFormat);
  for (size_t i = 0; i < formats.size(); ++i) {
    if (picture == formats[i].first || picture == formats[i].second) return static_cast<int>(i) + 1;
  }
  return 0;
}
