#pragma once
// The spine of every page: a template file opened with the values all pages
// share (message boxes, product name and version, the static-file prefix,
// the page header, the login name and the main menu).
#include <string>

#include "platform/http/html.h"
#include "platform/http/template_parser.h"

struct TRequestData;

extern const char* const kProductName;     // "Merrow Plandoru"
extern const char* const kProductVersion;  // "1.5.5"
// "version" and three characters named by the library files' content, so
// that browsers fetch them again whenever one of them changes.
extern const char* const kVersionPrefix;

// The template at path (templates folder + file name), silent, with the
// common values set. A missing file raises "File not found: " + path.
TemplateParser CreatePageTemplate(const std::string& path, const TRequestData& data);
// "header.htm" (or another file of the templates folder) rendered with the
// product name and version and the login name; "" when it is missing.
Html RenderHeaderHtml(const std::string& fileName, const TRequestData& data);
// The main menu: the entries the session's permission flags allow; "" while
// nobody is logged in.
Html WriteMainMenuHtml(const TRequestData& data);
Html MenuItemHtml(std::string_view part, std::string_view label);
