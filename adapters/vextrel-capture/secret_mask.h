// Masking of the run's secrets in every line vextrel-capture writes, its own and the tool's: each secret
// as it stands, percent-encoded (as in a URL, a form or a path), JSON-escaped, and in base64 or base64url
// (also where it sits inside a longer text of them) is replaced by "***", and so is the user information
// of every URL. Built once per run by the driver, which hands it to the default logger; a mask holds
// copies of what it masks, and apply may be called from several threads at once. The free functions give
// new values.
#pragma once

#include <array>
#include <bitset>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vextrel {

// The texts in which `secret` can show in a tool's output: itself; its percent-encoded forms (upper- and
// lower-case hexadecimal digits, a blank as %20 or +, "/" encoded or kept; as form encoders write it, with
// "~" encoded and "*" kept; as a URI component with "!'()*" kept); its JSON-escaped forms as
// encoders write them ("/" as "\/" or not, characters beyond ASCII as they are or as \uXXXX in either
// case, <, > and & escaped for HTML or not; only for a secret that is valid UTF-8); and the parts of a
// base64 or base64url text that depend on the secret's bytes alone, for each of the three places it can
// start at within the encoded bytes. Each text once.
std::vector<std::string> secretForms(std::string_view secret);

class SecretMask {
 public:
  // Masks every form of each of `secrets` (empty ones are skipped).
  explicit SecretMask(const std::vector<std::string>& secrets);
  SecretMask(const SecretMask&) = delete;  // refers into its own forms
  SecretMask& operator=(const SecretMask&) = delete;

  bool empty() const { return forms_.empty(); }
  // Replaces every occurrence of a form in `text` by "***", in one pass over it; forms that overlap (two
  // secrets that share a part) become one "***" together.
  void apply(std::string& text) const;

 private:
  std::vector<std::string> forms_;
  // The forms by their first byte, longest first; which pairs of first two bytes start a form, and which
  // bytes are a form of their own: most places of a line are passed over on one look-up.
  std::array<std::vector<const std::string*>, 256> byFirst_;
  std::bitset<65536> pairs_;
  std::bitset<256> single_;
  // Every pair of neighbouring bytes inside a form, and the step at which a line is sampled for them:
  // with all forms at least step + 1 bytes long, each occurrence holds a sampled pair, so a line whose
  // sampled pairs are none of these holds no form (0: no sampling).
  std::bitset<65536> inner_;
  std::size_t step_ = 0;

  // Whether `text` may hold a form, looking at every step_-th place only.
  bool mayHold(const unsigned char* b, std::size_t n) const;
  // The length of the longest form that starts at b[i] of the n bytes at b; 0 when none does.
  std::size_t longestAt(const unsigned char* b, std::size_t n, std::size_t i) const;
};

// The mask of every line: every form of each of `secrets` replaced by "***", then the user information
// of each URL (kit::base::HideUserInfo). Safe from any thread.
std::function<void(std::string&)> lineMask(const std::vector<std::string>& secrets);

}  // namespace vextrel
