// The forms of a secret, and the one pass over a line that finds them all.
#include "adapters/vextrel-capture/secret_mask.h"

#include <algorithm>
#include <cstring>

namespace vextrel {
namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

std::string percentEncoded(std::string_view s, const char* hex, bool blankAsPlus) {
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && blankAsPlus) {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The base64 characters of `bytes` that depend on the bytes from `from` on alone: a character stands
// for six bits, so the first ones also hold bits of the bytes before `from` and the last one may hold
// bits of the bytes that follow; both are left out.
std::string base64Inner(const std::string& bytes, std::size_t from) {
  const std::size_t bits = bytes.size() * 8;
  std::string out;
  for (std::size_t i = (from * 8 + 5) / 6; (i + 1) * 6 <= bits; ++i) {
    std::size_t v = 0;
    for (std::size_t b = i * 6; b < i * 6 + 6; ++b) {
      v = v << 1 | ((static_cast<unsigned char>(bytes[b / 8]) >> (7 - b % 8)) & 1);
    }
    out += kBase64[v];
  }
  return out;
}

}  // namespace

std::vector<std::string> secretForms(std::string_view secret) {
  std::vector<std::string> forms{std::string(secret)};
  for (const char* hex : {"0123456789ABCDEF", "0123456789abcdef"}) {
    for (bool plus : {false, true}) forms.push_back(percentEncoded(secret, hex, plus));
  }
  // Within a longer text the secret starts at the first, second or third byte of a three-byte group.
  for (std::size_t offset = 0; offset < 3; ++offset) {
    forms.push_back(base64Inner(std::string(offset, '\0') + std::string(secret), offset));
  }
  std::sort(forms.begin(), forms.end());
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  std::erase(forms, std::string());
  return forms;
}

secretMask::secretMask(const std::vector<std::string>& secrets) {
  for (const std::string& s : secrets) {
    if (s.empty()) continue;
    for (std::string& f : secretForms(s)) forms_.push_back(std::move(f));
  }
  std::size_t shortest = forms_.empty() ? 0 : forms_[0].size();
  for (const std::string& f : forms_) {
    const auto first = static_cast<unsigned char>(f[0]);
    byFirst_[first].push_back(&f);
    if (f.size() == 1) {
      single_.set(first);
    } else {
      pairs_.set(first << 8 | static_cast<unsigned char>(f[1]));
    }
    shortest = std::min(shortest, f.size());
    for (std::size_t j = 0; j + 1 < f.size(); ++j) {
      inner_.set(static_cast<unsigned char>(f[j]) << 8 | static_cast<unsigned char>(f[j + 1]));
    }
  }
  if (shortest >= 3) step_ = shortest - 1;
  // At a place where several forms start, the longest is the one replaced.
  for (auto& bucket : byFirst_) {
    std::stable_sort(bucket.begin(), bucket.end(), [](auto* a, auto* b) { return a->size() > b->size(); });
  }
}

bool secretMask::mayHold(const unsigned char* b, std::size_t n) const {
  if (step_ == 0) return true;
  for (std::size_t p = 0; p + 1 < n; p += step_) {
    if (inner_[b[p] << 8 | b[p + 1]]) return true;
  }
  return false;
}

void secretMask::apply(std::string& text) const {
  if (forms_.empty()) return;
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  if (!mayHold(b, n)) return;  // most lines
  std::string out;             // built only once a form is found
  std::size_t copied = 0;
  for (std::size_t i = 0; i < n;) {
    const unsigned c = b[i];
    if (!single_[c] && (i + 1 == n || !pairs_[c << 8 | b[i + 1]])) {
      ++i;
      continue;
    }
    const std::string* hit = nullptr;
    for (const std::string* f : byFirst_[c]) {
      if (f->size() <= n - i && std::memcmp(f->data(), b + i, f->size()) == 0) {
        hit = f;
        break;
      }
    }
    if (!hit) {
      ++i;
      continue;
    }
    out.append(text, copied, i - copied).append("***");
    i += hit->size();
    copied = i;
  }
  if (copied == 0) return;
  text = std::move(out.append(text, copied));
}

std::string maskSecrets(std::string text, const std::vector<std::string>& secrets) {
  secretMask(secrets).apply(text);
  return text;
}

}  // namespace vextrel
