#include "service/web/session_permissions.h"

#include "service/db/connection.h"
#include "service/db/right_bits.h"
#include "service/web/session_store.h"

namespace {

struct NamedPermission {
  const char* name;
  Permission member;
};

// The session names stay those of the stored sessions and the page scripts.
const NamedPermission kNames[] = {
    {"pm_usrgrp_read", &SessionPermissions::usrgrpRead},   {"pm_usrgrp_mgmt", &SessionPermissions::usrgrpMgmt},
    {"pm_usrgrp_add", &SessionPermissions::usrgrpAdd},     {"pm_root_manage", &SessionPermissions::rootManage},
    {"pm_system_read", &SessionPermissions::systemRead},   {"pm_system_mgmt", &SessionPermissions::systemMgmt},
    {"pm_fields_write", &SessionPermissions::fieldsWrite}, {"pm_anyprj_manage", &SessionPermissions::anyprjManage},
    {"pm_anyprj_book", &SessionPermissions::anyprjBook},   {"pm_anyprj_add", &SessionPermissions::anyprjAdd},
    {"pm_root_readsp", &SessionPermissions::rootReadsp},   {"pm_anyuser_manager", &SessionPermissions::anyuserManager},
    {"pm_spendings_page", &SessionPermissions::spendingsPage},
};

}  // namespace

SessionPermissions ComputePermissions(QuillbookDbConnection& db) {
  SessionPermissions p;
  p.usrgrpRead = db.HasSystemRight(SystemPart::UsersGroups, Right::Read);
  p.usrgrpMgmt = db.HasSystemRight(SystemPart::UsersGroups, Right::Manage);
  p.usrgrpAdd = db.HasSystemRight(SystemPart::UsersGroups, Right::AddSubManaged);
  p.rootManage = db.HasRootProjectRight(Right::Manage);
  p.systemRead = db.HasSystemRight(SystemPart::System, Right::Read);
  p.systemMgmt = db.HasSystemRight(SystemPart::System, Right::Manage);
  p.fieldsWrite = db.HasSystemRight(SystemPart::Fields, Right::Change);
  p.anyprjManage = db.HasRightOnAnyProject(Right::Manage);
  p.anyprjBook = db.HasRightOnAnyProject(Right::Book);
  p.anyprjAdd = db.HasRightOnAnyProject(Right::CreateProject);
  p.rootReadsp = db.HasRootProjectRight(Right::ReadEntries);
  p.anyuserManager = db.ManagesAnyUser();
  p.spendingsPage = p.anyprjBook || p.anyuserManager || p.rootReadsp;
  return p;
}

void StorePermissions(WebSession& session, const SessionPermissions& permissions) {
  for (const NamedPermission& entry : kNames) session.Set(entry.name, permissions.*entry.member);
}

SessionPermissions ReadPermissions(const WebSession* session) {
  SessionPermissions p;
  if (session == nullptr) return p;
  for (const NamedPermission& entry : kNames) p.*entry.member = session->GetBool(entry.name);
  return p;
}
