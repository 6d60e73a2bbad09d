#pragma once
// One rights grant: a system grant (kind 0, target = system part) or a
// project grant (kind 1, target = project id).
#include <cstdint>
#include <vector>

// AccessDef::kind.
namespace GrantKind {
constexpr std::int32_t System = 0;
constexpr std::int32_t Project = 1;
}  // namespace GrantKind

// AccessDef::applysub: how far down the tree a project grant reaches.
namespace ApplySub {
constexpr std::int32_t ThisProject = 0;
constexpr std::int32_t SubProjects = 1;     // stops below a project with permoverride
constexpr std::int32_t AcrossOverride = 2;  // also below permoverride; what system grants carry
}  // namespace ApplySub

// AccessDef::id of a grant not yet stored.
constexpr std::int64_t kUnstoredGrantId = -1;

struct AccessDef {
  AccessDef() = default;
  // kind and target come as 32-bit values and are widened with their sign.
  AccessDef(std::int64_t id, std::int64_t accessor, std::int32_t rights, std::int32_t applysub, std::int32_t kind,
            std::int32_t target)
      : id(id), accessor(accessor), rights(rights), applysub(applysub), target(target), kind(kind) {}

  std::int64_t id = -1;        // row id; -1 for a grant not yet stored
  std::int64_t accessor = -1;  // the user or group holding the grant
  std::int32_t rights = 0;     // granted bits, unexpanded
  std::int32_t applysub = 0;   // project grants: 0 this project, 1 also sub-projects, 2 also across permoverride; system 2
  std::int64_t target = 0;     // project id of a project grant, part of a system grant
  std::int64_t kind = 0;       // 1 project grant, 0 system grant
  bool fixed = false;          // system grants: came with the installation, never changed or deleted
};

struct AccessDefList {
  std::vector<AccessDef> items;
};
