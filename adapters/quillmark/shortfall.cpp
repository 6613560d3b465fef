// The last error line of a run that could not do everything.
#include "adapters/quillmark/shortfall.h"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace quillmark {

kit::base::Error Shortfall::error() const {
  std::vector<std::string> parts;
  if (notPosted > 0)
    parts.push_back(fmt::format("{} comment{} not posted", notPosted, notPosted == 1 ? "" : "s"));
  if (notResolved > 0) {
    parts.push_back(fmt::format("{} review thread{} not resolved", notResolved, notResolved == 1 ? "" : "s"));
  }
  if (parts.empty()) return {};
  return kit::base::Errorf(kit::base::ErrorCode::kUnknown, "the run is incomplete: {}",
                           fmt::join(parts, ", "));
}

}  // namespace quillmark
