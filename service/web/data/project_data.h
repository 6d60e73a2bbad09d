#pragma once
// Page data of projects: the flat project list of the project list and the
// project browser, one project as an object, a project's notes, and the
// project grants of the rights pages. Texts are escaped strings, ids signed
// decimals, flags 1 or 0; hidden figures are written as -1.
#include <cstdint>

#include "platform/http/js_writer.h"

class QuillbookDbConnection;
struct AccessDefList;
struct Project;

// One project: {name,descr,code,id,parentid,enabled,status,manager,
// manager_email,managerid,prio,progress,due,work,overrule,path,timespent,
// expenses,pm_edit,pm_mgmt}.
JsExpr ProjectObjectJs(const Project& project);

// The visible projects of the cached tree, parents before children and
// siblings by name: "var prjs_only_enabled = ..;", "var prjs_managed = ..;",
// "var prjmaxlevel = ..;", "var prjlist = new Array(" one object a line
// "\t);" and "var pm_prjadd = ..;". onlyEnabled leaves out disabled projects
// with their subtrees; managedOnly keeps the projects the current user
// manages; maxLevel -1 lists every depth, 1 the top level only, 0 or any
// other negative value none.
Js WriteProjectListJs(const QuillbookDbConnection& db, bool onlyEnabled, bool managedOnly, std::int64_t maxLevel,
                      bool mayAddProjects);

// "var theprj = {...}" and a line end, without ";" (the template writes it).
Js WriteProjectVarJs(const Project& project);
// "var theprj = null;" for the empty project form.
Js WriteNoProjectVarJs();

// "var prjnotes = [{t,added,edited,user_name,edit_user_name,id,mayedit},..];"
// and "var mayaddnotes = 1|0;" (without a final line end).
Js WriteProjectNotesJs(const Project& project, bool mayAddNotes);

// "var prjpms = [{accessor,rights,applysub,id}" one a line "];": the
// project's own grants.
Js WriteProjectRightsJs(const Project& project);
// The same with obj:[kind,target] before id, for the grants a project
// inherits ("inhprjpms") and those of the projects a user manages ("prjpms").
Js WriteInheritedRightsJs(const AccessDefList& grants);
Js WriteManagedProjectRightsJs(const AccessDefList& grants);
