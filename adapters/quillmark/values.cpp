// Quillmark's process-wide values.
#include "adapters/quillmark/values.h"

namespace quillmark {

// Fixes the text by which Quillmark's comments are recognised and its GitHub failures are
// explained. The pattern's groups exclude CR and LF, so a CRLF body leaves no CR in either
// capture. Its third line may end the body without a line break.
const char* const kCommentHeaderRegex =
    R"(^#### Automated PR Comment From ([^\r\n]*)\r?\n<!-- ([^\r\n]*) -->\r?\n)"
    R"(<!-- Comment managed by Quillmark, do not modify! -->(?:\r?\n|$))";

const kit::base::Error authorizationFailErr = kit::base::Error::New(
    kit::base::ErrorCode::kPermission,
    "authorization failure - please check if the value configured for \"github.user.token\" has appropriate "
    "permissions");
const kit::base::Error authenticationFailErr = kit::base::Error::New(
    kit::base::ErrorCode::kAuthentication,
    "authentication failure - please check if the value configured for \"github.user.token\" is valid");

// Begins with a separator because it is joined to the end of an error text.
const char* const kWriteRefusedHint =
    " - writing stopped: the token may not write on this pull request (a read-only token, as pull requests "
    "from forks get) or its conversation is locked";
const char* const kResolveRefusedHint =
    " - no more review threads are resolved: the token may comment but not resolve them (resolving needs "
    "more rights than commenting)";

}  // namespace quillmark
