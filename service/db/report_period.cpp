// Report-period presets.
#include "service/db/report_period.h"

#include "common/clock.h"
#include "common/weeks.h"

// Counts months from year 0: January 2024 with n = -1 gives 24288 - 1 = 24287, so year 2023 and
// month 12.
TDateTime MonthStartPlus(TDateTime date, std::int32_t n) {
  int year = 0, month = 0, day = 0;
  DecodeDate(date, year, month, day);
  // Whole years first, then the remaining months, so any count takes constant time.
  long long index = static_cast<long long>(year) * 12 + (month - 1) + n;
  // Rounds down for negative indexes too, where plain division would round toward zero and give a
  // month below 1.
  const long long newYear = index >= 0 ? index / 12 : -((-index + 11) / 12);
  const int newMonth = static_cast<int>(index - newYear * 12) + 1;
  return EncodeDate(static_cast<int>(newYear), newMonth, 1);
}

TDateTime YearStartPlus(TDateTime date, std::int32_t n) {
  int year = 0, month = 0, day = 0;
  DecodeDate(date, year, month, day);
  // The sum is made in 64 bits, so adding n cannot overflow int.
  return EncodeDate(static_cast<int>(static_cast<long long>(year) + n), 1, 1);
}

void ReportPeriodBounds(TimeRanger& range) {
  range.active = false;
  // The clock is read once, so all bounds derive from the same moment.
  const TDateTime now = AppNow();
  const TDateTime today = DateOf(now);
  const TDateTime thisMonth = MonthStartPlus(now, 0);
  const TDateTime thisYear = YearStartPlus(now, 0);
  TDateTime from = range.from;
  TDateTime to = range.to;
  switch (range.kind) {
    case 1:
      break;
    case 3:
    case 4:
    case 5: {
      const int offset = range.kind - 5;  // -2, -1, 0
      from = offset == 0 ? thisYear : YearStartPlus(now, offset);
      // The day before the next period starts, so `to` is the last day itself, at whatever length
      // the year has.
      to = YearStartPlus(from, 1) - 1;
      break;
    }
    case 6:
    case 7:
    case 8: {
      const int offset = range.kind - 8;
      // In March, kind 6 gives offset -2: from 1 January to 31 January.
      from = offset == 0 ? thisMonth : MonthStartPlus(now, offset);
      to = MonthStartPlus(from, 1) - 1;
      break;
    }
    case 9:
    case 10:
    case 11: {
      const int weeksBack = 11 - range.kind;  // 2, 1, 0
      from = WeekFirstDate(today, WeekStart::Sunday) - 7 * weeksBack;
      to = from + 6;
      break;
    }
    case 12:
    case 13:
    case 14:
      // Both ends are the same moment; kind 13 gives now - 1, yesterday at this time.
      from = now - (14 - range.kind);
      to = from;
      break;
    default:
      // Leaves before the assignments below, so the caller's dates stay and active remains false.
      return;
  }
  range.from = from;
  range.to = to;
  range.active = true;
}
