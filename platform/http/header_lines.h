#pragma once
// Header lines refused with 400 before a body is read (RFC 9112, section 5):
// a field name that is no token (a blank before the colon, a first header
// line that begins with a blank) and a line folded onto the one before it
// (obsolete line folding). A proxy in front of the server may read such a
// line as a header of its own, a Transfer-Encoding the server never saw,
// and the two would then end the body at different places.
struct MHD_Connection;

// True when every header line of the request's head is well formed; asked
// once the head is complete.
bool WellFormedHeaderLines(MHD_Connection* connection);
