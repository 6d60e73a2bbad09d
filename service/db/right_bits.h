#pragma once
// The names of the system parts and of the right bits. Grants store the bits
// as granted; every test expands them first (ExpandRights), so a name here
// means "this bit or one that implies it".
#include <cstdint>

namespace SystemPart {
constexpr int System = 1;         // the whole installation; counts for every part
constexpr int UsersGroups = 2;    // users, groups and their memberships
constexpr int Fields = 3;         // custom fields and category trees
constexpr int GrantableBits = 4;  // which of the figure/entry bits a grant may hand on
}  // namespace SystemPart

namespace Right {
constexpr std::int32_t Read = 0x1;             // see; part 1: read the system; part 2: list users and groups
constexpr std::int32_t WriteNotes = 0x2;
constexpr std::int32_t Book = 0x4;             // book one's own entries
constexpr std::int32_t Edit = 0x8;             // edit a project
constexpr std::int32_t Change = 0x10;          // name, flags, others' notes; part 1 settings; part 3 fields
constexpr std::int32_t Manage = 0x20;          // everything of the scope
constexpr std::int32_t AddSub = 0x40;          // with Read: create sub-projects
constexpr std::int32_t AddSubEditable = 0x80;  // the creator's grant carries Change
constexpr std::int32_t AddSubManaged = 0x100;  // the creator manages the new project; part 2: add users
constexpr std::int32_t SeeFigures = 0x200;
constexpr std::int32_t ReadEntries = 0x400;   // read other users' entries
constexpr std::int32_t BookForOthers = 0x800; // book and change others' entries; root: accept sheets
constexpr std::int32_t GrantFigures = 0x1000;     // part 4: hand on SeeFigures
constexpr std::int32_t GrantReadEntries = 0x2000; // part 4: hand on ReadEntries
constexpr std::int32_t GrantBookForOthers = 0x4000;
constexpr std::int32_t AllProjectBits = 0x0FFF;
constexpr std::int32_t AllBits = 0x7FFF;

// Combinations the rules ask for by name.
constexpr std::int32_t CreateProject = Read | AddSub;            // 0x41 on the parent
constexpr std::int32_t AddUsers = Read | AddSubManaged;          // 0x101 in part 2
}  // namespace Right
