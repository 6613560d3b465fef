// Text helpers the kit and the programs share, each written once: hexadecimal digits, percent-encoding,
// ASCII case folding, and the text of a floating-point number. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kit::base {

// Hexadecimal digits, indexed by value.
inline constexpr char kHexUpper[] = "0123456789ABCDEF";
inline constexpr char kHexLower[] = "0123456789abcdef";

// Appends the `digits` lowest hexadecimal digits of `v`, most significant first, from `hex` (kHexUpper
// or kHexLower).
void appendHex(std::string& out, std::uint32_t v, int digits, const char* hex = kHexLower);

// The value of the hexadecimal digit `c` (either case), or -1 when it is none.
int hexValue(char c);

// Whether the byte stands for itself in every part of a URL: letters, digits and "-._~".
bool isUnreserved(unsigned char c);

// How a text is percent-encoded: the bytes kept as they are besides the unreserved ones, whether a blank
// is written "+" (as in a form) instead of %20, the digits of %XX, and the unreserved bytes written as
// %XX all the same (form encoders write "~" as %7E).
struct PercentForm {
  std::string_view keep = {};
  bool blankAsPlus = false;
  const char* hex = kHexUpper;
  std::string_view encode = {};
};

// Appends `s` with every byte but the unreserved ones and those in `form.keep` written as %XX (and the
// unreserved ones in `form.encode`).
void appendPercentEncoded(std::string& out, std::string_view s, const PercentForm& form = {});
std::string percentEncode(std::string_view s, const PercentForm& form = {});

// ASCII case folding: only A to Z change; every other byte, those beyond ASCII included, stays.
char asciiLower(char c);
std::string asciiLower(std::string_view s);
// Whether the texts are equal but for the case of ASCII letters.
bool equalFoldASCII(std::string_view a, std::string_view b);

// How a floating-point number is written: the shortest digits that read back as the same number, in plain
// notation for magnitudes from `low` up to below `high` (and zero), in exponent notation outside them. With
// `shortExponent` a negative exponent has no leading zero ("1e-7"); without it the exponent has at least
// two digits ("1e-07"). Not-a-number and the infinities are written NaN, +Inf and -Inf.
struct FloatForm {
  double low;
  double high;
  bool shortExponent;
};
// As JSON encoders write numbers: 0.000001, 1e-7, 100000000000000000000, 1e+21.
inline constexpr FloatForm kJSONFloat{1e-6, 1e21, true};
// The short general form of log fields and messages: 0.0001, 1e-05, 123456, 1e+06.
inline constexpr FloatForm kShortFloat{1e-4, 1e6, false};

void appendFloat(std::string& out, double v, const FloatForm& form);
std::string floatText(double v, const FloatForm& form);

}  // namespace kit::base
