// Fuzz target: paths as scanners write them, placed on a pull request's changed files. The input's first
// line is a finding's file, the others the files GitHub lists. A normalised path normalises to itself and
// holds no backslash, no empty or "." segment; a finding placed on a listed file names that file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/quillmark/pull_diff.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& path) {
  std::fprintf(stderr, "%s: %s\n", what, path.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  for (std::size_t from = 0; from <= input.size();) {
    std::size_t nl = input.find('\n', from);
    if (nl == std::string_view::npos) nl = input.size();
    lines.emplace_back(input.substr(from, nl - from));
    from = nl + 1;
  }
  const std::string& file = lines[0];
  const std::string path = quillmark::normalisePath(file);
  if (quillmark::normalisePath(path) != path) fail("normalising twice changes the path", file);
  if (path.find('\\') != std::string::npos) fail("a backslash is left", file);
  if (path != "/" && (path.find("//") != std::string::npos || (!path.empty() && path.back() == '/')))
    fail("an empty segment is left", file);
  if (path == "." || path.rfind("./", 0) == 0 || path.find("/./") != std::string::npos ||
      (path.size() >= 2 && path.compare(path.size() - 2, 2, "/.") == 0))
    fail("a \".\" segment is left", file);

  std::vector<quillmark::services::GithubPullRequestFile> files;
  for (std::size_t i = 1; i < lines.size(); ++i) files.push_back({lines[i], "@@ -0,0 +1,3 @@\n+a\n+b\n+c"});
  const quillmark::Place place = quillmark::PullDiff(files).Locate(file, 2);
  if (place.placement == quillmark::Placement::kInDiff && !quillmark::namesFile(file, place.path))
    fail("a finding placed on a listed file does not name it", file);
  return 0;
}
