#pragma once
// "acclist": the users and groups that can receive rights, for every page
// that grants rights or picks a person.
#include "platform/http/js_writer.h"

struct AccessorListData;

// var accessors = [{accessor:..,name:"..",type:..,userid:..,groupid:..,enabled:..}
// ,{...}
// ];  (one accessor a line; type 1 a user, 2 a group; -1 for the id it lacks)
Js WriteAccessorsJs(const AccessorListData& list);
