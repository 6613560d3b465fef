// Posting new "string" issues as pull-request reviews: each review carries up to kMaxReviewComments
// comments, each of which starts a thread of its own, so a batch of findings costs one write and the pull
// request's author one notification. Findings are placed on the diff first (their paths as scanners write
// them made into GitHub's): one outside it is never sent, and one whose place only GitHub can judge (a file
// listed without a patch, or beyond the listing's 3,000 files) goes in reviews of its own, so that a
// refusal there cannot take the others down. Called by posting once reconciling has said which issues still
// need a comment; the client, state, writes and account are the caller's, lent for the call. One thread at
// a time (the requests go out one after the other).
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "adapters/quillmark/account.h"
#include "adapters/quillmark/outside_table.h"
#include "adapters/quillmark/services/github.h"
#include "adapters/quillmark/state.h"
#include "adapters/quillmark/writes.h"

namespace quillmark {

inline constexpr std::size_t kMaxReviewComments = 50;

// What posting the findings gave.
struct PostedFindings {
  std::set<std::string> uids;           // the uids of the threads made
  std::set<std::int64_t> reviews;       // the reviews they came with
  std::vector<OutsideFinding> outside;  // findings on changed files that no review comment can show
};

// Posts the "string" issues: the diff is read first (GitHub's files listing); a finding without a file or
// with a line no file has is skipped with a warning, one outside the diff is counted and, when `listOutside`,
// kept for the table of findings outside the diff (else warned about), the others go out as reviews. A
// review GitHub refuses as a whole (422) is split in halves, down to single comments, each of which gets its
// own answer; a review without a clear answer (5xx, a dropped connection) is not sent again blindly: the
// threads are listed again and only what did not land is sent, once. Logs a line per finding. Error: the one
// that ends the run (a failed listing); a stop of writing is kept in `writes`, what was not sent then is
// counted as left.
kit::base::Error postReviews(services::Client& client, PullWrites& writes, const State& state,
                             const std::vector<const CommenterIssue*>& issues, bool listOutside,
                             Account& account, PostedFindings& posted);

}  // namespace quillmark
