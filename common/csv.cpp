/*
 * Splits a line in one pass with three states: outside quotes, inside them, and just after a quote
 * met inside, where the next character tells whether that quote closed the quoted part or was half
 * of a doubled one.
 */
#include "common/csv.h"

void SplitCsvLine(std::vector<std::string>& list, std::string_view line, char delimiter, char quote) {
  enum class State { Outside, Inside, AfterQuote };
  State state = State::Outside;
  std::string field;
  for (char c : line) {
    switch (state) {
      case State::Outside:
        if (c == delimiter) {
          list.push_back(std::move(field));
          field.clear();
        } else if (c == quote) {
          // A quote opens quoting even in mid-field: a"b,c"d is the single field ab,cd.
          state = State::Inside;
        } else {
          field += c;
        }
        break;
      case State::Inside:
        if (c == quote) state = State::AfterQuote;
        else field += c;
        break;
      case State::AfterQuote:
        if (c == delimiter) {
          list.push_back(std::move(field));
          field.clear();
          state = State::Outside;
        } else if (c == quote) {
          field += quote;
          state = State::Inside;
        } else {
          field += c;
          state = State::Outside;
        }
        break;
    }
  }
  // No delimiter ends the last field, so it is added here; "a," therefore gives "a" and an empty
  // field.
  list.push_back(std::move(field));
}
