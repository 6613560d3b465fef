// Quillmark's process-wide values: the header pattern, the two errors whose texts lead a refused lookup's
// error, and what a refused write or resolve is likely to mean. Used by the workflow, posting and the
// comment format.
// Constants: read-only from any thread.
#pragma once

#include "base/error.h"

namespace quillmark {

// The whole three-line header at the start of a body (line ends LF or CRLF); its groups are the reporter
// and the uid.
extern const char* const kCommentHeaderRegex;

// What a failed pull request lookup says in front of the call's error: a token that may not read it
// (kPermission) and one that GitHub does not accept (kAuthentication).
extern const kit::base::Error authorizationFailErr;
extern const kit::base::Error authenticationFailErr;

// Appended to the error of a create or update that GitHub refused (401, 403), which stops writing.
extern const char* const kWriteRefusedHint;
// Appended to the error of a resolve that GitHub refused, which stops resolving.
extern const char* const kResolveRefusedHint;

}  // namespace quillmark
