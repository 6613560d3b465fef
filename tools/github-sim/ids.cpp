/*
 * Builds ids, cursors and times from plain numbers, so equal input gives equal text. Encode serves
 * both node ids and cursors, with a different alphabet and padding for each; cursors can also be
 * read back, through DecodeStd.
 */
#include "tools/github-sim/ids.h"

#include <fmt/format.h>

#include <charconv>
#include <ctime>

namespace github_sim {
namespace {

constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string Encode(std::string_view in, std::string_view alphabet, bool pad) {
  std::string out;
  // Collects bits until six are there for a letter; leftovers are filled up with zeros. The single
  // byte 0x4d gives 19 and 16, so "TQ", and "TQ==" with padding.
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : in) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += alphabet[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += alphabet[(acc << (6 - bits)) & 63];
  while (pad && out.size() % 4 != 0) out += '=';
  return out;
}

std::optional<std::string> DecodeStd(std::string_view in) {
  while (!in.empty() && in.back() == '=') in.remove_suffix(1);
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    auto v = kStd.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

constexpr std::string_view kCursorPrefix = "cursor:v2:";

}  // namespace

std::string NodeId(std::string_view prefix, std::int64_t number) {
  // Eight big-endian bytes after a fixed lead byte, like the ids GitHub hands out.
  std::string raw(1, '\x0b');
  // Nine bytes are 72 bits, exactly twelve letters, so ids of one prefix have the same length.
  for (int shift = 56; shift >= 0; shift -= 8) raw += static_cast<char>((number >> shift) & 0xff);
  return fmt::format("{}_kwDO{}", prefix, Encode(raw, kUrl, false));
}

std::string Cursor(std::int64_t position) {
  return Encode(fmt::format("{}{}", kCursorPrefix, position), kStd, true);
}

std::optional<std::int64_t> CursorPosition(std::string_view cursor) {
  auto text = DecodeStd(cursor);
  if (!text || text->rfind(kCursorPrefix, 0) != 0) return std::nullopt;
  std::string_view digits = std::string_view(*text).substr(kCursorPrefix.size());
  std::int64_t position = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), position);
  // Trailing characters, overflow and positions below 1 are refused, as positions count from 1.
  if (ec != std::errc() || end != digits.data() + digits.size() || position < 1) return std::nullopt;
  return position;
}

std::string Timestamp(std::int64_t seq) {
  // For example, seq 61 gives 2024-01-01T00:01:01Z.
  std::time_t t = 1704067200 + static_cast<std::time_t>(seq);  // 2024-01-01T00:00:00Z
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace github_sim
