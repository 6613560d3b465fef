// The retry policy of GitHub reads.
#include "adapters/quillmark/services/read_retries.h"

#include <nlohmann/json.hpp>

namespace quillmark::services {
namespace {

// Whether a GraphQL answer reports an error of type INTERNAL, which GitHub sends with status 200 when
// something went wrong on its side. Read with nlohmann, not the kit's reader, as errorEntries reads the
// REST `errors` list: an entry of another kind (a string, a `type` that is no string) is passed over and
// the others still count, where the kit's reader would fail the whole read; and an answer that is not
// strictly JSON is never taken for one. Only answers that name "INTERNAL" at all are parsed.
bool internalError(const std::string& body) {
  if (body.find("\"INTERNAL\"") == std::string::npos) return false;
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object()) return false;
  auto errors = doc.find("errors");
  if (errors == doc.end() || !errors->is_array()) return false;
  for (const auto& e : *errors) {
    if (e.is_object() && e.value("type", nlohmann::json()) == "INTERNAL") return true;
  }
  return false;
}

}  // namespace

bool isHiccup(const kit::apiclient::Response* resp, const kit::base::Error& err) {
  if (!err.ok()) {
    // A connection that could not be made, or that went before the answer came.
    return err.code() == kit::base::ErrorCode::kUnavailable || err.code() == kit::base::ErrorCode::kNoAnswer;
  }
  if (!resp) return false;
  const int s = resp->StatusCode;
  return s == 502 || s == 503 || s == 504 || (s == 200 && internalError(resp->Body));
}

std::pair<bool, kit::apiclient::Duration> ReadRetries::Retry(const kit::apiclient::Duration&, int noRetries,
                                                             const kit::apiclient::Response* resp,
                                                             const kit::base::Error& err) {
  if (noRetries < 0 || static_cast<std::size_t>(noRetries) >= waits_.size() || !isHiccup(resp, err)) {
    return {false, kit::apiclient::Duration::zero()};
  }
  return {true, waits_[static_cast<std::size_t>(noRetries)]};
}

}  // namespace quillmark::services
