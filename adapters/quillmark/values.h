// Quillmark's process-wide values: the header pattern, the two errors that posting wraps,
// what a refused write or resolve is likely to mean, and the client factory (replaceable in tests). Used by
// the workflow, posting and the comment format. Set up before threads start, then read-only: a test may
// replace newClient only before the adapter function runs, as nothing locks it. The client the factory makes
// is handed out shared; the workflow keeps it for the run.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apiclient/apiclient.h"
#include "base/error.h"

namespace quillmark {

// The whole three-line header at the start of a body (line ends LF or CRLF); its groups are the reporter
// and the uid.
extern const char* const kCommentHeaderRegex;

// The causes of a failed pull request lookup: a token that may not read it (kPermission) and one that
// GitHub does not accept (kAuthentication).
extern const kit::base::Error authorizationFailErr;
extern const kit::base::Error authenticationFailErr;

// Appended to the error of a create or update that GitHub refused (401, 403), which stops writing.
extern const char* const kWriteRefusedHint;
// Appended to the error of a resolve that GitHub refused, which stops resolving.
extern const char* const kResolveRefusedHint;

using ClientFactory = std::function<kit::base::Result<std::shared_ptr<kit::apiclient::APIClientImpl>>(
    const std::string& service, const std::string& baseURL, const std::vector<kit::apiclient::Option>& opts)>;

// Creates the GitHub client; the API client's New unless a test replaced it.
extern ClientFactory newClient;

}  // namespace quillmark
