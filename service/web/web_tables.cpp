#include "service/web/web_tables.h"

WebTables StandardWebTables() {
  WebTables tables;
  AddDefaultArea(tables);
  AddFirstTimeArea(tables);
  return tables;
}
