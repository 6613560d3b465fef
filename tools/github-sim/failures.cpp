/*
 * Picks the failure rule a request meets and makes or spoils the answer accordingly. CompileRule
 * checks a rule once and gives it counters; MatchRule advances those counters on each request and
 * returns at most one due rule. ReplacesAnswer then tells the two families apart: FailureReply
 * builds an answer from nothing, while AlterReply works on one that already exists. Two further
 * functions change the State itself, deleting the item a request names or moving its pull
 * request's head. The counters have no lock here, so calls to MatchRule on the same rules must not
 * overlap.
 */
#include "tools/github-sim/failures.h"

#include <fmt/format.h>
#include <strings.h>

#include <chrono>
#include <deque>
#include <utility>

#include "tools/github-sim/ids.h"
#include "tools/github-sim/views.h"

namespace github_sim {
namespace {

struct KindName {
  const char* name;
  FailureKind kind;
};

// CompileRule accepts only the names in this table, so a new kind needs an entry here. It also
// needs a case in FailureReply, or a place in both ReplacesAnswer and AlterReply; otherwise it is
// answered like "status".
constexpr KindName kKinds[] = {
    {"status", FailureKind::kStatus},
    {"html", FailureKind::kHtml},
    {"drop", FailureKind::kDrop},
    {"truncated", FailureKind::kTruncated},
    {"graphql_errors", FailureKind::kGraphqlErrors},
    {"graphql_forbidden", FailureKind::kGraphqlForbidden},
    {"graphql_rate_limited", FailureKind::kGraphqlRateLimited},
    {"primary_rate_limit", FailureKind::kPrimaryRateLimit},
    {"secondary_rate_limit_403", FailureKind::kRateLimit403},
    {"secondary_rate_limit_429", FailureKind::kRateLimit429},
    {"string_errors", FailureKind::kStringErrors},
    {"link_loop", FailureKind::kLinkLoop},
    {"link_without_page", FailureKind::kLinkWithoutPage},
    {"stall", FailureKind::kStall},
    {"deleted_meanwhile", FailureKind::kDeletedMeanwhile},
    {"endless_pages", FailureKind::kEndlessPages},
    {"endless_comments", FailureKind::kEndlessComments},
    {"oversized", FailureKind::kOversized},
    {"oversized_chunked", FailureKind::kOversizedChunked},
    {"answer_lost", FailureKind::kAnswerLost},
    {"pushed_meanwhile", FailureKind::kPushedMeanwhile},
    {"together", FailureKind::kTogether},
};

// How long a "together" answer waits for the others at most, unless the rule says.
constexpr int kTogetherMs = 10000;

constexpr std::string_view kRateLimitDocs =
    "https://docs.github.com/rest/overview/rate-limits-for-the-rest-api#about-secondary-rate-limits";
constexpr std::string_view kPrimaryDocs =
    "https://docs.github.com/rest/overview/rate-limits-for-the-rest-api#about-primary-rate-limits";
constexpr std::string_view kReviewDocs =
    "https://docs.github.com/rest/pulls/comments#create-a-review-comment-for-a-pull-request";

// GitHub's usual message for a status that a rule names without a body.
std::string DefaultMessage(int status) {
  // The status has had its default filled in by now, so 0 does not arrive here. A status without a
  // case still gets a message: 418 gives "Error 418".
  switch (status) {
    case 400:
      return "Problems parsing JSON";
    case 401:
      return "Bad credentials";
    case 403:
      return "Resource not accessible by integration";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 422:
      return "Validation Failed";
    case 500:
      return "Server Error";
    case 502:
      return "Server Error";
    case 503:
      return "Service Unavailable";
    case 504:
      return "We couldn't respond to your request in time. Sorry about that. Please try resubmitting "
             "your request and contact us if the problem persists.";
    default:
      return fmt::format("Error {}", status);
  }
}

constexpr std::string_view kUnicornPage =
    "<!DOCTYPE html>\n<html>\n  <head>\n    <meta http-equiv=\"Content-Type\" content=\"text/html; "
    "charset=utf-8\">\n    <title>Unicorn! &middot; GitHub</title>\n  </head>\n  <body>\n    <div "
    "class=\"container\">\n      <p><strong>No server is currently available to service your "
    "request.</strong></p>\n      <p>Sorry about that. Please try refreshing and contact us if the problem "
    "persists.</p>\n    </div>\n  </body>\n</html>\n";

// The headers of an answer that used the last request of the hour: none left, the next in an hour.
void NoRequestsLeft(Reply& reply) {
  reply.headers.emplace_back("X-RateLimit-Remaining", "0");
  // The value is a point in time in seconds since the epoch, not a length of time: an answer built
  // at 1700000000 says 1700003600.
  reply.headers.emplace_back(
      "X-RateLimit-Reset",
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(1))
                         .count()));
}

// The default length of an "oversized" answer: one byte over 100 MB.
constexpr std::int64_t kOversizedBytes = 100'000'001;

// The shallowest "pageInfo" object of a GraphQL answer: the paged connection's, not a nested one's.
Json* ShallowestPageInfo(Json& answer) {
  // The queue makes the search go level by level, so the pageInfo of an outer connection is found
  // before that of a connection inside its nodes. A depth-first walk could return the nested one.
  // The pointer returned leads into the answer itself, so what the caller writes through it shows
  // up when the answer is dumped.
  std::deque<Json*> queue{&answer};
  while (!queue.empty()) {
    Json* j = queue.front();
    queue.pop_front();
    if (!j->is_structured()) continue;
    if (j->is_object()) {
      // A pageInfo that is null or not an object does not end the search.
      auto it = j->find("pageInfo");
      if (it != j->end() && it->is_object()) return &*it;
    }
    for (auto& child : *j) queue.push_back(&child);
  }
  return nullptr;
}

// A listing that never ends: a REST page links to the next page number whatever it holds, and a GraphQL
// connection names a new cursor and says there is a next page.
void MakeEndless(const ActiveRule& r, const std::string& selfURL, Reply& reply) {
  // With exceptions turned off, a body that is not JSON parses to a discarded value, which is
  // neither object nor array, so such an answer passes through unchanged.
  Json body = Json::parse(reply.body, nullptr, false);
  if (body.is_object()) {
    // The cursor is made from the rule's fired count, which MatchRule raises for every hit, so
    // each answer names a new one: the third hit uses 1000003. An object without pageInfo is left
    // as it was.
    if (Json* info = ShallowestPageInfo(body)) {
      (*info)["hasNextPage"] = true;
      (*info)["endCursor"] = Cursor(1'000'000 + r.fired);
      reply.body = Dump(body);
    }
    return;
  }
  if (!body.is_array()) return;
  // The leading ? or & keeps the pattern from matching inside per_page=100. It is captured so that
  // the replacement can put the same character back.
  static const RE2 kPageParam(R"(([?&])page=(\d+))");
  std::int64_t page = 1;
  std::string prefix;
  std::string next = selfURL;
  if (RE2::PartialMatch(selfURL, kPageParam, &prefix, &page)) {
    // Only the page number changes and the other parameters stay: "?per_page=5&page=2" becomes
    // "?per_page=5&page=3".
    RE2::Replace(&next, kPageParam, fmt::format("\\1page={}", page + 1));
  } else {
    // A URL without a page parameter is page 1, so the link goes to page 2, joined with ? or &
    // depending on whether a query is there already.
    next += fmt::format("{}page={}", selfURL.find('?') == std::string::npos ? '?' : '&', page + 1);
  }
  // The two endless kinds differ here: endless_pages leaves an empty page empty and still links
  // onward, while endless_comments puts one comment on it. The page number goes into the id, so
  // page 5 holds 9000000005 and no two pages repeat an id.
  if (r.kind == FailureKind::kEndlessComments && body.empty()) {
    body.push_back(Json{{"id", 9'000'000'000 + page},
                        {"body", fmt::format("made-up comment on page {}", page)},
                        {"user", Json{{"login", "octocat"}, {"type", "User"}}}});
    reply.body = Dump(body);
  }
  // The page's own Link header has to go first, or the answer would carry two, one of which might
  // say that the listing ends.
  std::erase_if(reply.headers, [](const auto& h) { return h.first == "Link"; });
  reply.headers.emplace_back("Link", fmt::format("<{}>; rel=\"next\"", next));
}

}  // namespace

// Everything that can be wrong with a rule is refused here, so that matching and answering need no
// error path of their own.
Outcome<ActiveRule> CompileRule(const FailureRule& rule) {
  ActiveRule a;
  a.rule = rule;
  bool known = false;
  for (const auto& k : kKinds) {
    if (rule.kind == k.name) {
      a.kind = k.kind;
      known = true;
    }
  }
  if (!known) return {{}, fmt::format("unknown failure kind \"{}\"", rule.kind)};
  // A count of 0 is accepted and gives a rule that counts requests but never fires, since fired
  // starts out no lower than the count.
  if (rule.count < -1) return {{}, "count must be -1 (always) or at least 0"};
  if (rule.after < 0) return {{}, "after must be at least 0"};
  if (rule.stallMs < 0) return {{}, "stall_ms must be at least 0"};
  if (rule.bytes < 0) return {{}, "bytes must be at least 0"};
  // Status 0 means that none was given; FailureReply then uses the kind's own default.
  if (rule.status != 0 && (rule.status < 100 || rule.status > 599)) {
    return {{}, fmt::format("status {} is not an HTTP status", rule.status)};
  }
  // An empty path still gets a pattern, so re is set in every compiled rule, though MatchRule
  // skips it in that case. RE2 objects cannot be copied, so copies of an ActiveRule share one
  // through the pointer. Quiet keeps a bad pattern out of the log, as its error goes back to the
  // caller.
  auto re = std::make_shared<const RE2>(rule.path.empty() ? std::string(".") : rule.path, RE2::Quiet);
  if (!re->ok()) return {{}, fmt::format("bad path pattern \"{}\": {}", rule.path, re->error())};
  a.re = std::move(re);
  if (a.kind == FailureKind::kTogether) {
    // This also refuses -1: the count is the number of answers that wait for one another, so it
    // must be a real number, and one alone would have nobody to wait for.
    if (rule.count < 2) return {{}, "a \"together\" rule needs a count of at least 2"};
    // The one Gathering is made with the rule, so all the answers the rule holds, and any copies
    // of the rule, meet at the same object.
    a.gathering = std::make_shared<Gathering>();
  }
  return {std::move(a), ""};
}

// Rules are tried in order and the first due one wins. With after 2 and count 1, requests one and
// two pass, the third fails and the fourth passes again. The pointer returned leads into the
// vector and is good only until that changes.
ActiveRule* MatchRule(std::vector<ActiveRule>& rules, const std::string& method, const std::string& path) {
  ActiveRule* due = nullptr;
  for (auto& r : rules) {
    if (!r.rule.method.empty() && r.rule.method != "*" && r.rule.method != method) continue;
    // The pattern may match anywhere in the path unless it has anchors of its own.
    if (!r.rule.path.empty() && !RE2::PartialMatch(path, *r.re)) continue;
    // Counting goes on after a due rule is found, so a later rule's "after" includes requests that
    // an earlier rule took. Leaving the loop early would shift when later rules fire.
    ++r.seen;
    if (due == nullptr && r.seen > r.rule.after && (r.rule.count < 0 || r.fired < r.rule.count)) due = &r;
  }
  // The count goes up before the caller sees the rule, so the first hit has fired at 1.
  // MakeEndless and PushNamedPull build their changing values from it.
  if (due != nullptr) ++due->fired;
  return due;
}

// The kinds listed are those that need a real answer or a change of the State. Any other kind
// counts as replacing, so a new kind that alters an answer must be added here, or FailureReply
// would give it a plain 500.
bool ReplacesAnswer(FailureKind kind) {
  switch (kind) {
    case FailureKind::kTruncated:
    case FailureKind::kLinkLoop:
    case FailureKind::kLinkWithoutPage:
    case FailureKind::kStall:
    case FailureKind::kDeletedMeanwhile:
    case FailureKind::kEndlessPages:
    case FailureKind::kEndlessComments:
    case FailureKind::kAnswerLost:
    case FailureKind::kPushedMeanwhile:
    case FailureKind::kTogether:
      return false;
    default:
      return true;
  }
}

// In each case the rule's own status and body come before the kind's defaults. The status is
// settled first because several bodies repeat it. A body that is present but empty is sent empty,
// as only an absent one brings in the default.
Reply FailureReply(const ActiveRule& r) {
  const FailureRule& f = r.rule;
  Reply reply;
  switch (r.kind) {
    case FailureKind::kDrop:
      reply.drop = true;
      return reply;
    case FailureKind::kOversized:
    case FailureKind::kOversizedChunked:
      reply.status = f.status != 0 ? f.status : 200;
      // The body string stays empty; only the length is noted, so the answer takes no memory here.
      // A rule's 0 means the default length, not an empty answer.
      reply.fillerBytes = f.bytes != 0 ? f.bytes : kOversizedBytes;
      reply.chunked = r.kind == FailureKind::kOversizedChunked;
      break;
    case FailureKind::kHtml:
      reply.status = f.status != 0 ? f.status : 503;
      reply.contentType = kHtmlType;
      reply.body = f.body ? *f.body : std::string(kUnicornPage);
      break;
    case FailureKind::kGraphqlErrors:
      // GraphQL reports errors inside an answer with status 200, so a client that looks at the
      // status alone takes this one for a success.
      reply.status = f.status != 0 ? f.status : 200;
      reply.body =
          f.body ? *f.body
                 : Dump(Json{{"errors", Json::array({Json{{"type", "INTERNAL"},
                                                          {"message",
                                                           "Something went wrong while executing your "
                                                           "query. Please include `0000:1111:2222` when "
                                                           "reporting this issue."}}})}});
      break;
    case FailureKind::kGraphqlForbidden:
      reply.status = f.status != 0 ? f.status : 200;
      reply.body =
          f.body ? *f.body
                 : Dump(Json{{"data", nullptr},
                             {"errors",
                              Json::array({Json{{"type", "FORBIDDEN"},
                                                {"extensions", Json{{"saml_failure", false}}},
                                                {"message", "Resource not accessible by integration"}}})}});
      break;
    case FailureKind::kGraphqlRateLimited:
      reply.status = f.status != 0 ? f.status : 200;
      reply.body = f.body ? *f.body
                          : Dump(Json{{"errors", Json::array({Json{{"type", "RATE_LIMITED"},
                                                                   {"code", "graphql_rate_limit"},
                                                                   {"message",
                                                                    "API rate limit exceeded for "
                                                                    "installation ID 4242."}}})}});
      NoRequestsLeft(reply);
      break;
    case FailureKind::kPrimaryRateLimit:
      reply.status = f.status != 0 ? f.status : 403;
      reply.body = f.body ? *f.body
                          : ErrorBody(
                                "API rate limit exceeded for installation ID 4242. If you reach out to "
                                "GitHub Support for help, please include the request ID "
                                "0000:1111:2222:3333:44445555.",
                                reply.status, kPrimaryDocs);
      NoRequestsLeft(reply);
      break;
    case FailureKind::kStringErrors:
      reply.status = f.status != 0 ? f.status : 422;
      // The errors list holds a bare string in place of an object, so a client that reads fields
      // from its entries meets the other form.
      reply.body = f.body ? *f.body
                          : Dump(Json{{"message", "Unprocessable Entity"},
                                      {"errors", Json::array({"Line could not be resolved"})},
                                      {"documentation_url", kReviewDocs},
                                      {"status", std::to_string(reply.status)}});
      break;
    case FailureKind::kRateLimit403:
      reply.status = f.status != 0 ? f.status : 403;
      reply.body = f.body ? *f.body
                          : ErrorBody(
                                "You have exceeded a secondary rate limit and have been temporarily "
                                "blocked from content creation. Please retry your request again later.",
                                reply.status, kRateLimitDocs);
      break;
    case FailureKind::kRateLimit429:
      reply.status = f.status != 0 ? f.status : 429;
      reply.body = f.body ? *f.body
                          : ErrorBody(
                                "You have exceeded a secondary rate limit. Please wait a few minutes "
                                "before you try again. If you reach out to GitHub Support for help, "
                                "please include the request ID 0000:1111:2222:3333:44445555.",
                                reply.status, kRateLimitDocs);
      // The 403 form carries no such header, so the two kinds let a client be tried with and
      // without a stated wait.
      reply.headers.emplace_back("Retry-After", "60");
      break;
    default:
      // The "status" kind ends up here: without a status or body of its own it answers 500 with
      // "Server Error".
      reply.status = f.status != 0 ? f.status : 500;
      reply.body = f.body ? *f.body : ErrorBody(DefaultMessage(reply.status), reply.status);
      break;
  }
  if (!f.contentType.empty()) reply.contentType = f.contentType;
  // The rule's headers go on last, so they can replace what a case has set, such as the
  // Retry-After or the rate limit headers.
  AddRuleHeaders(f, reply);
  return reply;
}

void AddRuleHeaders(const FailureRule& rule, Reply& reply) {
  for (const auto& [name, value] : rule.headers) {
    // Header names ignore case in HTTP, so a rule's "retry-after" must displace "Retry-After"
    // rather than stand beside it. If a rule gives one name twice in different case, the later
    // entry stays.
    std::erase_if(reply.headers,
                  [&](const auto& h) { return strcasecmp(h.first.c_str(), name.c_str()) == 0; });
    reply.headers.emplace_back(name, value);
  }
}

void AlterReply(const ActiveRule& r, const std::string& selfURL, Reply& reply) {
  if (r.kind == FailureKind::kTruncated) {
    // A body of 101 bytes keeps its first 50, which normally leaves JSON that no longer parses.
    reply.body.resize(reply.body.size() / 2);
    return;
  }
  if (r.kind == FailureKind::kLinkLoop) {
    std::erase_if(reply.headers, [](const auto& h) { return h.first == "Link"; });
    // Both links lead back to the page just asked for, so a client that follows "next" without a
    // limit of its own gets the same page again and again.
    reply.headers.emplace_back("Link", fmt::format("<{0}>; rel=\"next\", <{0}>; rel=\"last\"", selfURL));
  }
  if (r.kind == FailureKind::kLinkWithoutPage) {
    // As GitHub pages some listings: by a cursor, not a page number.
    std::erase_if(reply.headers, [](const auto& h) { return h.first == "Link"; });
    // The query is cut off because the link brings its own; without a ? the whole URL is the base.
    // A client that reads page numbers out of links finds none in this one.
    std::string base = selfURL.substr(0, selfURL.find('?'));
    reply.headers.emplace_back("Link", fmt::format("<{}?per_page=100&after=Y3Vyc29yOnYyOpHOAAFvKg%3D%3D>; "
                                                   "rel=\"next\"",
                                                   base));
  }
  // A reply starts with -1, which means no hold, and CompileRule lets only 0 or more through, so
  // this line always turns the hold on.
  if (r.kind == FailureKind::kStall) reply.stallMs = r.rule.stallMs;
  // Unlike kDrop, this applies to an answer that has already been made; the client sees the same
  // closed connection.
  if (r.kind == FailureKind::kAnswerLost) reply.drop = true;
  if (r.kind == FailureKind::kTogether) {
    reply.gathering = r.gathering;
    // The rule's count has two uses: it limits how often the rule fires and says how many answers
    // must come together. With a count of 3, three answers wait for one another and a fourth
    // request is not held.
    reply.gatherCount = r.rule.count;
    reply.gatherMs = r.rule.stallMs > 0 ? r.rule.stallMs : kTogetherMs;
  }
  // Only a successful page is made endless; an error answer keeps its body and headers.
  if ((r.kind == FailureKind::kEndlessPages || r.kind == FailureKind::kEndlessComments) &&
      reply.status == 200) {
    MakeEndless(r, selfURL, reply);
  }
  AddRuleHeaders(r.rule, reply);
}

// What the delete functions return is ignored, so an item that is already gone, or a request that
// names none, changes nothing.
void DeleteNamedItem(State& s, const Incoming& in) {
  // The pattern is tied to the end of the path, so /issues/comments/12 matches but a longer path
  // below it does not.
  static const RE2 kComment(R"(/issues/comments/(\d+)$)");
  static const RE2 kReviewComment(R"(/pulls/comments/(\d+)$)");
  // The thread id must be written in the query text itself; one passed as a variable is not found.
  // As the match may start anywhere, unresolveReviewThread is caught too.
  static const RE2 kThread(R"re(resolveReviewThread\s*\(\s*input\s*:\s*\{\s*threadId\s*:\s*"([^"]*)")re");
  std::int64_t id = 0;
  if (RE2::PartialMatch(in.path, kComment, &id)) {
    DeleteIssueComment(s, id);
    return;
  }
  if (RE2::PartialMatch(in.path, kReviewComment, &id)) {
    DeleteReviewComment(s, id);
    return;
  }
  Json request = Json::parse(in.body, nullptr, false);
  std::string threadId;
  // The object test must come first, because value() throws on other JSON types. Its null default
  // makes a missing query fail the string test, so the lookup that follows finds a string.
  if (request.is_object() && request.value("query", Json()).is_string() &&
      RE2::PartialMatch(request["query"].get<std::string>(), kThread, &threadId)) {
    DeleteThread(s, threadId);
  }
}

void PushNamedPull(State& s, const ActiveRule& r, const Incoming& in) {
  // The number must come right after pulls or issues and end there or at a slash:
  // /repos/o/r/pulls/7/comments gives 7, while /repos/o/r/pulls/comments/12 does not match and
  // moves no head.
  static const RE2 kPull(R"(/repos/([^/]+)/([^/]+)/(?:pulls|issues)/(\d+)(?:/|$))");
  std::string owner, repo;
  std::int64_t number = 0;
  if (!RE2::PartialMatch(in.path, kPull, &owner, &repo, &number)) return;
  Pull* pull = s.FindPull(owner, repo, number);
  if (pull == nullptr) return;
  // Without a sha in the rule, each hit makes a different one of 40 hex digits: the first ends in
  // f0ce01, the second in f0ce02. Only the head moves; the diff stays as it was.
  pull->sha = r.rule.sha.empty() ? fmt::format("{:040x}", 0xf0ce00 + r.fired) : r.rule.sha;
}

}  // namespace github_sim
