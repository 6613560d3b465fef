// A short list of comma-separated numbers ("50,10,30"), as the tests' builds of the programs take their
// settings in their first argument. Header only; a pure function.
#pragma once

#include <charconv>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace kit::testsupport {

// The `least` to `most` numbers of `s`, separated by commas, each as std::from_chars reads a T (decimal
// digits, a minus sign first only for a signed T, within T's range); none when the text is anything else.
template <typename T>
std::optional<std::vector<T>> numberList(std::string_view s, std::size_t least, std::size_t most) {
  std::vector<T> out;
  for (bool more = true; more;) {
    if (out.size() == most) return std::nullopt;
    T n{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc()) return std::nullopt;
    out.push_back(n);
    s.remove_prefix(static_cast<std::size_t>(end - s.data()));
    more = !s.empty() && s[0] == ',';
    if (more) s.remove_prefix(1);
  }
  if (!s.empty() || out.size() < least) return std::nullopt;
  return out;
}

}  // namespace kit::testsupport
