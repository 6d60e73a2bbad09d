#pragma once
// Building one plain-text e-mail for the wire. Everything that comes from
// settings or users (names, addresses, subject) is made header-safe here, so
// no text can start a header line or an SMTP command of its own.
#include <optional>
#include <string>

struct TMailAddress {
  std::string name;     // display name, may be empty
  std::string address;  // addr-spec only: local@domain
};

// Splits "Name <local@domain>" or a bare "local@domain". Returns nothing when
// the text holds a control character (CR and LF included) or more than one
// "<", or when the address part is missing or holds characters an addr-spec
// cannot hold (blanks, angle brackets, quotes, commas, semicolons).
std::optional<TMailAddress> ParseMailAddress(const std::string& text);

// "name <address>" that ParseMailAddress reads back with the same name: a
// name holding quotes, angle brackets or other address punctuation is
// quoted; an empty name gives "<address>". Control characters are kept, so
// a name holding one still fails to parse.
std::string MailAddressText(const std::string& name, const std::string& address);

// A header value that is plain printable ASCII stays as it is; anything else
// (non-ASCII, or "=?" that a reader would decode) becomes RFC 2047 encoded
// words. Control characters, CR and LF included, turn into blanks first.
std::string EncodeHeaderText(const std::string& text);

// The full message: Date, From, To, Subject, Message-ID and MIME headers, a
// blank line, and the UTF-8 body in base64 (no line of it can be too long or
// start with a dot). `dateUtc` is seconds since the epoch.
std::string BuildMailMessage(const TMailAddress& from, const TMailAddress& to,
                             const std::string& subject, const std::string& body,
                             long long dateUtc);
