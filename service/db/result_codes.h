#pragma once
// Result codes of the database layer. Write operations return them; checks
// inside the layer throw them as EQuillbook. Codes of 300 and more are
// internal errors and are logged by the write and try runners.

namespace ResultCode {
constexpr int Ok = 0;
constexpr int CannotMove = 2;          // new parent lies inside the item's own subtree
constexpr int HasSubItems = 4;         // not deleted: the item still has sub-items
constexpr int HasEntries = 5;          // not deleted: entries are booked on the item
constexpr int AccessDenied = 8;
constexpr int OnlyWhenDisabled = 10;   // only possible for items that are not enabled
constexpr int ProjectDisabled = 13;    // entries of disabled projects cannot be changed
constexpr int Protected = 14;          // essential elements cannot be changed or deleted
constexpr int ProtectedUserEntry = 15; // no entries can be booked on the protected user
constexpr int WeekLocked = 16;         // the week's sheet is accepted, its entries are locked
constexpr int NoSuchItem = 301;
constexpr int DatabaseError = 303;
constexpr int OtherError = 306;
constexpr int InconsistentCategories = 307;
constexpr int NotSupported = 309;
constexpr int NoRow = 311;

// Codes from here on are internal errors.
constexpr int FirstInternal = 300;
}  // namespace ResultCode
