#include "smtp_message.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>

#include "common/dates.h"
#include "common/text.h"

namespace {

std::string Base64(const std::string& data) {
  if (data.empty()) return {};
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

bool ValidAddrSpec(const std::string& a) {
  if (a.empty() || a.size() > 320) return false;
  for (unsigned char c : a) {
    if (c <= 0x20 || c == 0x7f) return false;
    switch (c) {
      case '<': case '>': case '"': case ',': case ';': case '\\': case '(': case ')':
        return false;
      default: break;
    }
  }
  size_t at = a.rfind('@');
  return at != std::string::npos && at > 0 && at + 1 < a.size();
}

// "Quoted name" <local@domain>: inside the quotes any character may stand,
// "<" included, and a backslash takes the next character as it is. False
// when the text is not of this form (the caller then reads it unquoted).
bool QuotedNameAddress(const std::string& t, TMailAddress& out) {
  if (t.empty() || t.front() != '"') return false;
  std::string name;
  size_t i = 1;
  for (; i < t.size() && t[i] != '"'; ++i) {
    if (t[i] == '\\' && i + 1 < t.size()) ++i;
    name += t[i];
  }
  if (i >= t.size()) return false;
  const std::string rest(TrimBlanks(std::string_view(t).substr(i + 1)));
  if (rest.size() < 2 || rest.front() != '<' || rest.back() != '>') return false;
  out.name = name;
  out.address = rest.substr(1, rest.size() - 2);
  return true;
}

std::string ControlsToBlanks(const std::string& s) {
  std::string out = s;
  for (char& ch : out) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) ch = ' ';
  }
  return out;
}

bool PlainHeaderText(const std::string& s) {
  if (s.size() > 900 || s.find("=?") != std::string::npos) return false;
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

// Length of the UTF-8 sequence that starts with c (1 for stray bytes).
size_t Utf8Len(unsigned char c) {
  if (c >= 0xf0 && c < 0xf8) return 4;
  if (c >= 0xe0) return c < 0xf0 ? 3 : 1;
  if (c >= 0xc0) return 2;
  return 1;
}

// A display name goes out as a quoted string or as encoded words.
std::string HeaderPhrase(const std::string& name) {
  std::string clean(TrimBlanks(ControlsToBlanks(name)));
  if (clean.empty()) return {};
  if (!PlainHeaderText(clean)) return EncodeHeaderText(clean);
  std::string q = "\"";
  for (char c : clean) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

std::string HeaderAddress(const TMailAddress& a) {
  std::string phrase = HeaderPhrase(a.name);
  if (phrase.empty()) return "<" + a.address + ">";
  return phrase + " <" + a.address + ">";
}

std::string MessageId(const std::string& fromAddress) {
  unsigned char rnd[12];
  if (RAND_bytes(rnd, sizeof rnd) != 1) {
    for (unsigned char& b : rnd) b = static_cast<unsigned char>(std::rand());
  }
  const std::string id = HexEncodeLower(rnd, sizeof rnd);
  size_t at = fromAddress.rfind('@');
  std::string domain = at == std::string::npos ? "localhost" : fromAddress.substr(at + 1);
  return "<" + id + "@" + domain + ">";
}

}  // namespace

std::optional<TMailAddress> ParseMailAddress(const std::string& text) {
  TMailAddress out;
  // A line break or any other control character has no place in an address
  // line: refusing it keeps the text from reaching a header or a command.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  std::string t(TrimBlanks(text));
  if (QuotedNameAddress(t, out)) return ValidAddrSpec(out.address) ? std::optional(out) : std::nullopt;
  size_t lt = t.find('<');
  if (lt != std::string::npos && t.find('<', lt + 1) != std::string::npos) return std::nullopt;
  if (lt == std::string::npos) {
    out.address = t;
  } else {
    if (t.empty() || t.back() != '>') return std::nullopt;
    out.address = t.substr(lt + 1, t.size() - lt - 2);
    out.name = TrimBlanks(std::string_view(t).substr(0, lt));
    if (out.name.size() >= 2 && out.name.front() == '"' && out.name.back() == '"')
      out.name = out.name.substr(1, out.name.size() - 2);
  }
  if (!ValidAddrSpec(out.address)) return std::nullopt;
  return out;
}

std::string MailAddressText(const std::string& name, const std::string& address) {
  const std::string clean(TrimBlanks(name));
  if (clean.empty()) return "<" + address + ">";
  // Plain names stay as users typed them; one holding a character with a
  // meaning of its own in an address line goes out as a quoted string.
  if (clean.find_first_of("\"\\<>()[]:;@,") == std::string::npos) return clean + " <" + address + ">";
  std::string quoted = "\"";
  for (char c : clean) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\" <" + address + ">";
}

std::string EncodeHeaderText(const std::string& text) {
  std::string clean = ControlsToBlanks(text);
  if (PlainHeaderText(clean)) return clean;
  // Encoded words of at most 45 bytes of text (75 characters with the frame),
  // split only between whole UTF-8 characters, one to a folded line.
  std::string out;
  size_t pos = 0;
  while (pos < clean.size()) {
    size_t end = pos;
    while (end < clean.size()) {
      size_t len = Utf8Len(static_cast<unsigned char>(clean[end]));
      if (end + len > clean.size()) len = clean.size() - end;
      if (end - pos + len > 45) break;
      end += len;
    }
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(clean.substr(pos, end - pos)) + "?=";
    pos = end;
  }
  return out;
}

std::string BuildMailMessage(const TMailAddress& from, const TMailAddress& to,
                             const std::string& subject, const std::string& body,
                             long long dateUtc) {
  std::string m;
  m += "Date: " + RfcDateText(dateUtc) + " +0000\r\n";
  m += "From: " + HeaderAddress(from) + "\r\n";
  m += "To: " + HeaderAddress(to) + "\r\n";
  m += "Subject: " + EncodeHeaderText(subject) + "\r\n";
  m += "Message-ID: " + MessageId(from.address) + "\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: text/plain; charset=UTF-8\r\n";
  m += "Content-Transfer-Encoding: base64\r\n";
  m += "\r\n";
  std::string b64 = Base64(body);
  for (size_t i = 0; i < b64.size(); i += 76) m += b64.substr(i, 76) + "\r\n";
  return m;
}
