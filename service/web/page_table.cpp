/*
 * Builds a fresh page table by value, filled by AddDefaultPages.
 */
#include "service/web/web_tables.h"

PageTable StandardPages() {
  PageTable pages;
  AddDefaultPages(pages);
  return pages;
}
