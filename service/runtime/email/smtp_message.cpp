#include "smtp_message.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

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

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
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
  std::string clean = Trim(ControlsToBlanks(name));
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

std::string RfcDate(long long utc) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = static_cast<std::time_t>(utc);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

std::string MessageId(const std::string& fromAddress) {
  unsigned char rnd[12];
  if (RAND_bytes(rnd, sizeof rnd) != 1) {
    for (unsigned char& b : rnd) b = static_cast<unsigned char>(std::rand());
  }
  std::string id;
  char hex[3];
  for (unsigned char b : rnd) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    id += hex;
  }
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
  std::string t = Trim(text);
  size_t lt = t.find('<');
  if (lt != std::string::npos && t.find('<', lt + 1) != std::string::npos) return std::nullopt;
  if (lt == std::string::npos) {
    out.address = t;
  } else {
    if (t.empty() || t.back() != '>') return std::nullopt;
    out.address = t.substr(lt + 1, t.size() - lt - 2);
    out.name = Trim(t.substr(0, lt));
    if (out.name.size() >= 2 && out.name.front() == '"' && out.name.back() == '"')
      out.name = out.name.substr(1, out.name.size() - 2);
  }
  if (!ValidAddrSpec(out.address)) return std::nullopt;
  return out;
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
  m += "Date: " + RfcDate(dateUtc) + "\r\n";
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
