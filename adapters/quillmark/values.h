// Quillmark's process-wide values: the two header patterns, the three errors that posting wraps or
// compares, and the client factory (replaceable in tests). Used by the workflow, posting and the comment
// format. Set up before threads start, then read-only: a test may replace newClient only before the
// adapter function runs, as nothing locks it. The client the factory makes is handed out shared; the
// workflow keeps it for the run.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apiclient/apiclient.h"
#include "base/error.h"

namespace quillmark {

extern const char* const commentUIDRegex;   // "<!-- (.+) -->"
extern const char* const commentFromRegex;  // "#### Automated PR Comment From (.+)"

extern const kit::Error authorizationFailErr;
extern const kit::Error authenticationFailErr;
extern const kit::Error apiLimitError;

using ClientFactory = std::function<kit::Result<std::shared_ptr<kit::apiclient::APIClientImpl>>(
    const std::string& service, const std::string& baseURL, const std::vector<kit::apiclient::Option>& opts)>;

// Creates the GitHub client; the API client's New unless a test replaced it.
extern ClientFactory newClient;

}  // namespace quillmark
