// Masking of the run's secrets in relayed tool lines: each secret as it stands, percent-encoded (as in a
// URL or a form) and in base64 (also where it sits inside a longer base64 text) is replaced by "***".
// Built once per line writer by the relay, which owns it; a mask holds copies of what it masks, and
// apply may be called from several threads at once. The free functions give new values.
#pragma once

#include <array>
#include <bitset>
#include <string>
#include <string_view>
#include <vector>

namespace vextrel {

// The texts in which `secret` can show in a tool's output: itself, its percent-encoded forms (upper- and
// lower-case hexadecimal digits, a blank as %20 or +) and the parts of a base64 text that depend on the
// secret's bytes alone, for each of the three places it can start at within the encoded bytes. Each text
// once.
std::vector<std::string> secretForms(std::string_view secret);

class secretMask {
 public:
  // Masks every form of each of `secrets` (empty ones are skipped).
  explicit secretMask(const std::vector<std::string>& secrets);
  secretMask(const secretMask&) = delete;  // refers into its own forms
  secretMask& operator=(const secretMask&) = delete;

  bool empty() const { return forms_.empty(); }
  // Replaces every occurrence of a form in `text` by "***", in one pass over it; at a place where
  // several forms start, the longest is replaced.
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
};

// `text` with every form of each secret replaced by "***".
std::string maskSecrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace vextrel
