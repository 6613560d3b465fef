// Cleaning, joining and relating paths as text.
#include "base/path.h"

namespace kit::base {

// Works on paths purely as text, so a symbolic link before a ".." goes unnoticed: "link/.."
// becomes "." wherever the link leads. CleanPath builds its result in one pass, and filepathJoin
// and filepathRel put their input through it. filepathRel needs that form, since it compares
// elements as strings. splitPath cuts the text as it stands.
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const std::size_t n = path.size();
  std::string out;
  out.reserve(n);
  // The first dotdot bytes of out are the root or leading ".." elements, which a later ".." must
  // not remove. In "a/../../b" the first ".." empties out, the second is kept and sets dotdot to
  // 2, giving "../b".
  std::size_t r = 0, dotdot = 0;
  if (rooted) {
    out += '/';
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        // Remove the last element.
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      while (r < n && path[r] != '/') out += path[r++];
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string filepathJoin(const std::vector<std::string>& elems) {
  std::string joined;
  for (const std::string& e : elems) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += e;
  }
  // CleanPath would turn an empty text into ".".
  return joined.empty() ? joined : CleanPath(joined);
}

Result<std::string> filepathRel(std::string_view basePath, std::string_view targPath) {
  std::string base = CleanPath(basePath);
  std::string targ = CleanPath(targPath);
  if (base == targ) return std::string(".");
  if (base == ".") base.clear();
  auto fail = [&] {
    return Errorf(ErrorCode::kInvalid, "Rel: can't make {} relative to {}", targPath, basePath);
  };
  const bool baseSlashed = !base.empty() && base[0] == '/';
  const bool targSlashed = !targ.empty() && targ[0] == '/';
  if (baseSlashed != targSlashed) return fail();
  // Position base[b0, bi) and targ[t0, ti) at the first differing elements.
  const std::size_t bl = base.size(), tl = targ.size();
  std::size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  // Ends because equal paths have returned above. "/a/b" and "/a/c/d" stop with b0 and t0 at 3,
  // where "b" and "c" differ.
  for (;;) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // Going back down from a ".." would need a directory name that the text does not hold. In a
  // cleaned base ".." stands only in front, so checking this element is enough.
  if (std::string_view(base).substr(b0, bi - b0) == "..") return fail();
  if (b0 != bl) {
    // Base elements are left: go up before going down.
    std::string out = "..";
    for (std::size_t i = b0; i < bl; ++i) {
      if (base[i] == '/') out += "/..";
    }
    if (t0 != tl) out += '/' + targ.substr(t0);
    return out;
  }
  return targ.substr(t0);
}

PathParts splitPath(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(path)};
  return {slash == 0 ? "/" : std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

}  // namespace kit::base
