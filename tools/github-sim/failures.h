// Injected failures: rules that make matching API requests fail in one of GitHub's ways (a status, an
// HTML page, a dropped connection, a cut body, GraphQL errors, the primary and secondary rate limits,
// errors given as plain strings, a Link loop or a next link without a page number, a stalled answer).
// Used by the router and the control API; rules live in the Store and are used under its lock, which
// also covers the pointer MatchRule gives (into the rule list, valid until the list changes). A compiled
// pattern is shared and read-only.
#pragma once

#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/github-sim/edits.h"
#include "tools/github-sim/exchange.h"

namespace github_sim {

struct FailureRule {
  std::string method;  // empty or "*": any method
  std::string path;    // RE2 pattern searched in the request path (prefix included); empty: any path
  // "status", "html", "drop", "truncated", "graphql_errors", "graphql_forbidden", "graphql_rate_limited",
  // "primary_rate_limit",
  // "secondary_rate_limit_403", "secondary_rate_limit_429", "string_errors", "link_loop",
  // "link_without_page", "stall", "deleted_meanwhile", "endless_pages", "endless_comments", "oversized",
  // "oversized_chunked", "answer_lost", "pushed_meanwhile" or "together".
  std::string kind = "status";
  int status = 0;                   // 0: the kind's default
  std::optional<std::string> body;  // nullopt: the kind's default
  std::string contentType;          // empty: the kind's default
  int count = 1;                    // how many requests fail; -1: all
  int after = 0;                    // matching requests let through before the first failure
  // Answer headers, replacing the kind's and the simulator's own of the same name.
  std::vector<std::pair<std::string, std::string>> headers;
  // "stall": how long the answer is held back; 0: until the simulator stops. "together": the longest wait
  // for the others; 0: 10 s.
  int stallMs = 0;
  std::int64_t bytes = 0;  // "oversized", "oversized_chunked": the body's length; 0: 100,000,001
  std::string sha;         // "pushed_meanwhile": the new head; empty: a made-up one
};

enum class FailureKind {
  kStatus,
  kHtml,
  kDrop,
  kTruncated,
  kGraphqlErrors,
  kGraphqlForbidden,
  kGraphqlRateLimited,
  kPrimaryRateLimit,
  kRateLimit403,
  kRateLimit429,
  kStringErrors,
  kLinkLoop,
  kLinkWithoutPage,
  kStall,
  kDeletedMeanwhile,
  kEndlessPages,
  kEndlessComments,
  kOversized,
  kOversizedChunked,
  kAnswerLost,
  kPushedMeanwhile,
  kTogether
};

struct ActiveRule {
  FailureRule rule;
  FailureKind kind = FailureKind::kStatus;
  std::shared_ptr<const RE2> re;
  int seen = 0;                          // matching requests so far
  int fired = 0;                         // of which failed
  std::shared_ptr<Gathering> gathering;  // "together" only
};

// Checks the rule (known kind, valid pattern, count and after in range).
Outcome<ActiveRule> CompileRule(const FailureRule& rule);

// Counts the request in every rule it matches and returns the first rule that is due to fire, or
// nullptr.
ActiveRule* MatchRule(std::vector<ActiveRule>& rules, const std::string& method, const std::string& path);

// Whether the rule replaces the answer (then FailureReply builds it) or alters the real one.
bool ReplacesAnswer(FailureKind kind);
Reply FailureReply(const ActiveRule& r);

// Alters the real answer: cuts its body in half, points its Link rel="next" back at `self_url` or at a
// page named by a cursor instead of a number, holds it back, drops it (the change made, the connection
// closed before the answer), or makes a listing go on for ever (a next page, or a new GraphQL cursor, on
// every page; "endless_comments" also makes up a new comment for each REST page past the last).
void AlterReply(const ActiveRule& r, const std::string& selfURL, Reply& reply);

// "deleted_meanwhile": deletes what the request names, the issue comment of a ".../issues/comments/ID"
// path, the review comment of a ".../pulls/comments/ID" path or the thread of a resolveReviewThread
// mutation, as a person may between a client's listing and
// its change; the real answer follows.
void DeleteNamedItem(State& s, const Incoming& in);

// "pushed_meanwhile": moves the head of the pull request the request's path names to the rule's sha (or a
// made-up one), as a push may between a client's lookup and its write; the real answer follows.
void PushNamedPull(State& s, const ActiveRule& r, const Incoming& in);

// Puts the rule's headers on the answer, in place of any of the same name.
void AddRuleHeaders(const FailureRule& rule, Reply& reply);

}  // namespace github_sim
