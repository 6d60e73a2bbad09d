#pragma once
// URL coding of request values, exactly as the web pages and redirects use it.
#include <string>
#include <string_view>

// A blank becomes "+"; letters, digits and $ ( ) * , - . / : _ @ stay; every
// other byte becomes "%" and two upper-case hexadecimal digits.
std::string URL_Encode(std::string_view text);

// "+" becomes a blank and "%" with two hexadecimal digits (either case) that
// byte; a "%" not followed by two hexadecimal digits is copied unchanged.
std::string URL_Decode(std::string_view text);
