#pragma once
// Long requests (statistics, reports, downloads) each hold tens of megabytes
// while they run: the server lets only a few of them on workers at once
// (HttpServerOptions::long_requests_at_once), and gives memory back after
// them.
class HttpRequest;

// A statistics table or chart, a project report, or any download
// (format=), named in the posted values or in the query.
bool IsLongRequest(const HttpRequest& request);
