// Quillmark's process-wide values.
#include "adapters/quillmark/values.h"

namespace quillmark {

const char* const commentUIDRegex = "<!-- (.+) -->";
const char* const commentFromRegex = "#### Automated PR Comment From (.+)";

const kit::Error authorizationFailErr = kit::Error::New(
    "authorization failure - please check if the value configured for \"github.user.token\" has appropriate "
    "permissions");
const kit::Error authenticationFailErr = kit::Error::New(
    "authentication failure - please check if the value configured for \"github.user.token\" is valid");
const kit::Error apiLimitError = kit::Error::New(
    "You have exceeded a secondary rate limit and have been temporarily blocked from content creation. "
    "Please retry "
    "your request again later.: Received unexpected response status code '403 Forbidden' from Github API");

ClientFactory newClient = [](const std::string& service, const std::string& baseURL,
                             const std::vector<kit::apiclient::Option>& opts) {
  return kit::apiclient::New(service, baseURL, opts);
};

}  // namespace quillmark
