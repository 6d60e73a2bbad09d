// The display formats read from the settings: dates, decimal separator and
// currency symbol.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "service/db/configured_formats.h"
#include "service/db/connection.h"
#include "service/db/setting_names.h"

namespace {

// The readers of the settings take a SettingName, which only the named
// settings spell: a text, misspelt or not, does not compile in its place.
static_assert(!std::is_convertible_v<const char*, SettingName>);
static_assert(!std::is_convertible_v<std::string, SettingName>);
static_assert(!std::is_invocable_v<decltype(&ConfigValue), const QuillbookDbConnection*, const char*>);

TEST(DisplayFormatsTest, ConfiguredFormats) {
  EXPECT_EQ(DateFormatToStrftime("dd.MM.yyyy"), "%d.%m.%Y");
  EXPECT_EQ(DateFormatToStrftime("yyyy-MM-dd"), "%Y-%m-%d");
  EXPECT_EQ(DateFormatByIndex(4), "dd.MM.yyyy");
  EXPECT_EQ(DateFormatByIndex(9), "yyyy-MM-dd");
  EXPECT_EQ(DateFormatByIndex(-1), "yyyy-MM-dd");

  QuillbookDbConnection connection;
  const TDateTime date = EncodeDate(2024, 3, 5);
  const std::pair<const char*, const char*> formats[] = {
      {"", "2024-03-05"}, {"1", "03/05/2024"}, {"4", "05.03.2024"}, {"8", "2024.03.05"}, {"77", "2024-03-05"},
      {"x", "2024-03-05"},
  };
  for (const auto& [setting, text] : formats) {
    connection.configs[Setting::DateFmt.Text()] = setting;
    EXPECT_EQ(DisplayFormats::Of(&connection).Date(date), text) << setting;
    EXPECT_EQ(FormatDateForConnection(&connection, date), text) << setting;
  }
  for (const auto& [setting, separator] : {std::pair{"", '.'}, {"0", '.'}, {"1", ','}, {"x", '.'}}) {
    connection.configs[Setting::NumberFmt.Text()] = setting;
    EXPECT_EQ(DisplayFormats::Of(&connection).decimalSeparator, separator) << setting;
    EXPECT_EQ(DisplayFormats::Of(&connection).DecimalText(), std::string(1, separator));
  }
  EXPECT_EQ(DisplayFormats::Of(&connection).currencySymbol, "");
  connection.configs[Setting::CurSym.Text()] = "EUR";
  EXPECT_EQ(DisplayFormats::Of(&connection).currencySymbol, "EUR");
  EXPECT_EQ(DisplayFormats::Of(nullptr).Date(date), "2024-03-05");
}

}  // namespace
