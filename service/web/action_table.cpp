/*
 * Builds a new action table, filled by AddInitAction.
 */
#include "service/web/web_tables.h"

ActionTable StandardActions() {
  ActionTable actions;
  AddInitAction(actions);
  return actions;
}
