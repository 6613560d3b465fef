/*
 * Answers one REST request against the simulator's state and returns the whole answer as a Reply
 * value. HandleRest finds the repository first, then matches the path segments and the method
 * against its routes, looks up the pull request or comment, and either answers directly or hands
 * over to a helper. The helpers that create things read the body with ObjectBody, check its
 * members with CheckMember, and touch the state only after the last check has passed, so a refused
 * request leaves no trace. Both listings share PageOf, which picks the slice and writes the Link
 * header.
 */
#include "tools/github-sim/rest.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "tools/github-sim/edits.h"

namespace github_sim {
namespace {

// Reads a non-negative decimal number that fills the whole text: "42" gives 42, while "", "42a",
// "+42", "-1" and a number too large for 64 bits give nullopt. from_chars accepts a minus sign and
// stops quietly at the first foreign character, hence the tests on the sign and on the end
// pointer.
std::optional<std::int64_t> Number(const std::string& text) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < 0) return std::nullopt;
  return n;
}

Reply JsonReply(int status, const Json& j) {
  // The values go in by position, so their order must match the members of Reply; this holds for
  // each Reply built this way below.
  return Reply{status, std::string(kJsonType), Dump(j), {}, false};
}

Reply NotFound() { return Reply{404, std::string(kJsonType), ErrorBody("Not Found", 404), {}, false}; }

Reply Invalid(const std::string& message, std::string_view docs) {
  return Reply{422, std::string(kJsonType), ErrorBody(message, 422, docs), {}, false};
}

Reply ValidationFailed(const char* resource, const char* code, const char* field, const char* message,
                       std::string_view docs) {
  Json error{{"resource", resource}, {"code", code}, {"field", field}};
  // With a null message the member is left out of the error altogether, not sent as JSON null.
  if (message != nullptr) error["message"] = message;
  return JsonReply(422, Json{{"message", "Validation Failed"},
                             {"errors", Json::array({error})},
                             {"documentation_url", docs},
                             {"status", "422"}});
}

constexpr std::string_view kLockDocs = "https://docs.github.com/articles/locking-conversations/";

// GitHub's answer to a comment created or edited on a locked conversation.
Reply Locked(const char* what) {
  return Reply{403,
               std::string(kJsonType),
               ErrorBody(fmt::format("Unable to {} comment because issue is locked.", what), 403, kLockDocs),
               {},
               false};
}

constexpr std::string_view kReviewDocs =
    "https://docs.github.com/rest/pulls/comments#create-a-review-comment-for-a-pull-request";
constexpr std::string_view kCreateDocs =
    "https://docs.github.com/rest/issues/comments#create-an-issue-comment";
constexpr std::string_view kUpdateDocs =
    "https://docs.github.com/rest/issues/comments#update-an-issue-comment";
constexpr std::string_view kCreateReviewDocs =
    "https://docs.github.com/rest/pulls/reviews#create-a-review-for-a-pull-request";

// GitHub lists at most this many files of a pull request.
constexpr std::int64_t kMaxFiles = 3000;

// The request body as a JSON object, or the answer GitHub gives when it is not one.
std::optional<Json> ObjectBody(const Incoming& in, Reply& error) {
  // With exceptions turned off, a text that is not JSON, an empty one included, comes back as a
  // discarded value and takes the 400 path below. `error` is written only on failure, so callers
  // may read it only when they get nullopt.
  Json j = Json::parse(in.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    error = Reply{400, std::string(kJsonType), ErrorBody("Problems parsing JSON", 400), {}, false};
    return std::nullopt;
  }
  return j;
}

// GitHub refuses comment bodies longer than this many characters.
constexpr std::size_t kMaxBody = 65536;

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. "é" is the
// two bytes C3 A9 and counts once, so the length limit is one of code points, not of bytes.
std::size_t Characters(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xc0) != 0x80 ? 1 : 0;
  return n;
}

Reply TooLong(const char* resource, std::string_view docs) {
  // The limit is written out in this text and again in CreateReview's; both must change together
  // with kMaxBody.
  return ValidationFailed(resource, "custom", "body", "Body is too long (maximum is 65536 characters)", docs);
}

enum class Want { kString, kInteger };

// Checks one member; returns the "Invalid request" text when it is missing (and required) or of the
// wrong type, else "".
std::string CheckMember(const Json& body, const char* name, Want want, bool required) {
  auto it = body.find(name);
  // An explicit null stands for an absent member only when the member is optional. A required
  // member set to null goes on to the type check and is refused there as "null is not a string".
  if (it == body.end() || (it->is_null() && !required)) {
    return required ? fmt::format("Invalid request.\n\n\"{}\" wasn't supplied.", name) : "";
  }
  // The integer test looks at how the number is written: 7 passes, 7.0 does not.
  bool ok = want == Want::kString ? it->is_string() : it->is_number_integer();
  if (ok) return "";
  // The refused value is quoted as JSON, so a line sent as the string "7" reads: For
  // 'properties/line', "7" is not an integer.
  return fmt::format("Invalid request.\n\nFor 'properties/{}', {} is not {}.", name, Dump(*it),
                     want == Want::kString ? "a string" : "an integer");
}

Reply CreateReviewComment(State& s, const std::string& login, Repo& repo, Pull& pull, const Incoming& in,
                          const Urls& urls) {
  Reply error;
  auto body = ObjectBody(in, error);
  if (!body) return error;
  // The first problem in this order is the one reported. The plain conversions after the loop rely
  // on it: without it, a missing member or a wrong type would make them throw instead of giving a
  // 422.
  for (auto [name, want, required] :
       {std::tuple{"body", Want::kString, true}, std::tuple{"commit_id", Want::kString, true},
        std::tuple{"path", Want::kString, true}, std::tuple{"line", Want::kInteger, true},
        std::tuple{"start_line", Want::kInteger, false}}) {
    std::string problem = CheckMember(*body, name, want, required);
    if (!problem.empty()) return Invalid(problem, kReviewDocs);
  }
  std::string text = (*body)["body"];
  std::string commit = (*body)["commit_id"];
  std::string path = (*body)["path"];
  std::int64_t line = (*body)["line"];
  std::optional<std::int64_t> start;
  // contains comes first because operator[] on a JSON object that is not const inserts a null
  // member when the key is missing.
  if (body->contains("start_line") && !(*body)["start_line"].is_null()) start = (*body)["start_line"];

  // The lock is tested after the body's shape and before its contents, so a malformed request gets
  // 422 even on a locked pull request, and an overlong one there gets 403.
  if (pull.locked) return Locked("create");
  if (Characters(text) > kMaxBody) return TooLong("PullRequestReviewComment", kReviewDocs);
  // Only the pull request's current head is accepted; an earlier commit of it is refused as well.
  if (commit != pull.sha) {
    return ValidationFailed("PullRequestReviewComment", "custom", "commit_id",
                            "commit_id is not part of the pull request", kReviewDocs);
  }
  if (start && *start >= line) {
    return ValidationFailed("PullRequestReviewComment", "custom", "pull_request_review_thread.start_line",
                            "must precede the end line", kReviewDocs);
  }
  if (line < 1 || !LineInDiff(pull, path, line) || (start && !LineInDiff(pull, path, *start))) {
    return ValidationFailed("PullRequestReviewComment", "custom", "pull_request_review_thread.line",
                            "could not be resolved", kReviewDocs);
  }
  // First change to the state. Anything that can refuse the request belongs above this line, or a
  // thread without comments would be left behind.
  ReviewThread& thread = StartThread(s, pull, path, line, start);
  ReviewComment& c = AppendReviewComment(s, thread, text, login, commit);
  Reply reply = JsonReply(201, ReviewCommentView(repo, pull, thread, c, urls));
  reply.headers.emplace_back(
      "Location", fmt::format("{}/repos/{}/{}/pulls/comments/{}", urls.api, repo.owner, repo.name, c.id));
  return reply;
}

Reply CreateIssueComment(State& s, const std::string& login, Repo& repo, Pull& pull, const Incoming& in,
                         const Urls& urls) {
  Reply error;
  auto body = ObjectBody(in, error);
  if (!body) return error;
  std::string problem = CheckMember(*body, "body", Want::kString, true);
  if (!problem.empty()) return Invalid(problem, kCreateDocs);
  // An empty string passes CheckMember, which looks only at presence and type, so it needs its own
  // refusal here.
  if ((*body)["body"].get<std::string>().empty()) {
    return ValidationFailed("IssueComment", "missing_field", "body", nullptr, kCreateDocs);
  }
  if (pull.locked) return Locked("create");
  if (Characters((*body)["body"]) > kMaxBody) return TooLong("IssueComment", kCreateDocs);
  IssueComment& c = AppendIssueComment(s, pull, (*body)["body"], login);
  Reply reply = JsonReply(201, IssueCommentView(repo, pull, c, urls));
  reply.headers.emplace_back(
      "Location", fmt::format("{}/repos/{}/{}/issues/comments/{}", urls.api, repo.owner, repo.name, c.id));
  return reply;
}

// The query with its "page" parameter replaced by `page` (appended last, as GitHub does).
std::string WithPage(const std::string& query, std::int64_t page) {
  // Rebuilds the query item by item: "page=2&per_page=10" with page 3 becomes
  // "per_page=10&page=3". Each kept item brings its own "&", so the final "page=" can be appended
  // directly, even to an empty result.
  std::string out;
  std::size_t from = 0;
  // `from` may equal the size, for an empty query or after a trailing "&"; that round sees an
  // empty item, skips it and ends the loop by moving past the size.
  while (from <= query.size()) {
    std::size_t amp = query.find('&', from);
    if (amp == std::string::npos) amp = query.size();
    std::string_view item(query.data() + from, amp - from);
    // Only the name before "=" is compared, so "per_page" stays, while a bare "page" without a
    // value is dropped too.
    if (!item.empty() && item.substr(0, item.find('=')) != "page") {
      out.append(item);
      out += '&';
    }
    from = amp + 1;
  }
  return fmt::format("{}page={}", out, page);
}

// Bad values are not refused: an empty, non-numeric, zero or negative parameter gives the
// fallback, so callers can count on a result of at least 1 as long as the fallback is.
std::int64_t IntParam(const Incoming& in, const char* name, std::int64_t fallback) {
  auto n = Number(in.Param(name));
  return n && *n > 0 ? *n : fallback;
}

// One page of a listing: the page asked for (per_page 30 by default, at most 100) and its Link header,
// with URLs of the form {base}...&page=N.
struct Page {
  std::int64_t first = 0;  // index of the page's first item
  std::int64_t end = 0;    // one past its last item
};

// Works out the slice of the page asked for and adds the Link header to `reply`, which must
// therefore exist before the call. With 65 items and 30 per page, page 3 gives first 60 and end
// 65, with links "prev" to page 2 and "first" to page 1.
Page PageOf(const Incoming& in, std::int64_t total, const std::string& base, Reply& reply) {
  std::int64_t perPage = std::min<std::int64_t>(IntParam(in, "per_page", 30), 100);
  std::int64_t page = IntParam(in, "page", 1);
  // Rounds up: 65 items at 30 per page give (65 + 29) / 30 = 3. The lower bound of 1 makes an
  // empty listing one empty page, so it gets no "next" link.
  std::int64_t last = std::max<std::int64_t>(1, (total + perPage - 1) / perPage);
  std::vector<std::string> links;
  auto link = [&](std::int64_t p, const char* rel) {
    links.push_back(fmt::format("<{}{}>; rel=\"{}\"", base, WithPage(in.query, p), rel));
  };
  if (page > 1) link(page - 1, "prev");
  if (page < last) {
    link(page + 1, "next");
    link(last, "last");
  }
  if (page > 1) link(1, "first");
  if (!links.empty()) reply.headers.emplace_back("Link", fmt::format("{}", fmt::join(links, ", ")));
  // Both ends are capped at the total, so a page past the end yields an empty range: page 5 of 65
  // items at 30 starts at min(65, 120) = 65 and ends there too.
  std::int64_t first = std::min(total, (page - 1) * perPage);
  return {first, std::min(total, first + perPage)};
}

Reply ListIssueComments(Repo& repo, Pull& pull, const Incoming& in, const Urls& urls) {
  // The empty array is a placeholder: PageOf needs a reply to hang its header on, and the real
  // body replaces it once the range is known.
  Reply reply = JsonReply(200, Json::array());
  Page p =
      PageOf(in, static_cast<std::int64_t>(pull.issueComments.size()),
             fmt::format("{}/repositories/{}/issues/{}/comments?", urls.api, repo.id, pull.number), reply);
  Json list = Json::array();
  for (std::int64_t i = p.first; i < p.end; ++i) {
    list.push_back(IssueCommentView(repo, pull, pull.issueComments[static_cast<std::size_t>(i)], urls));
  }
  reply.body = Dump(list);
  return reply;
}

// The files of the diff in path order, at most 3,000 as GitHub lists them; a pull request without a
// diff lists none.
Reply ListFiles(Repo& repo, Pull& pull, const Incoming& in, const Urls& urls) {
  // Holds pointers into the pull request's diff, which gives the entries an index without copying
  // them; the diff must not change while they are in use.
  std::vector<const Diff::value_type*> files;
  if (pull.diff) {
    for (const auto& entry : *pull.diff) {
      // The cap applies before paging, so the page count follows it too: at 100 per page the last
      // page is at most 30.
      if (static_cast<std::int64_t>(files.size()) == kMaxFiles) break;
      files.push_back(&entry);
    }
  }
  Reply reply = JsonReply(200, Json::array());
  Page p = PageOf(in, static_cast<std::int64_t>(files.size()),
                  fmt::format("{}/repositories/{}/pulls/{}/files?", urls.api, repo.id, pull.number), reply);
  Json list = Json::array();
  for (std::int64_t i = p.first; i < p.end; ++i) {
    const auto& [path, lines] = *files[static_cast<std::size_t>(i)];
    list.push_back(FileView(repo, pull, path, lines, urls));
  }
  reply.body = Dump(list);
  return reply;
}

// 422 with `errors` as plain strings, as GitHub refuses a review whose comments it cannot place.
Reply ReviewRefused(const std::string& error) {
  return JsonReply(422, Json{{"message", "Unprocessable Entity"},
                             {"errors", Json::array({error})},
                             {"documentation_url", kCreateReviewDocs},
                             {"status", "422"}});
}

// A review with its comments, made whole or not at all: every comment must be placeable on the head's
// diff, or nothing is created. Each comment starts a thread of its own.
Reply CreateReview(State& s, const std::string& login, Repo& repo, Pull& pull, const Incoming& in,
                   const Urls& urls) {
  Reply error;
  auto body = ObjectBody(in, error);
  if (!body) return error;
  // All three members are optional here, but one that is given must be a string.
  for (auto [name, want] : {std::pair{"commit_id", Want::kString}, std::pair{"body", Want::kString},
                            std::pair{"event", Want::kString}}) {
    std::string problem = CheckMember(*body, name, want, false);
    if (!problem.empty()) return Invalid(problem, kCreateReviewDocs);
  }
  std::string event = body->value("event", "");
  // An empty event passes like an absent one; whether such a review has any content is tested
  // after the comments have been read.
  if (event != "COMMENT" && event != "APPROVE" && event != "REQUEST_CHANGES" && !event.empty()) {
    return Invalid(fmt::format("Invalid request.\n\nFor 'properties/event', {} is not one of "
                               "[\"APPROVE\", \"REQUEST_CHANGES\", \"COMMENT\"].",
                               Dump((*body)["event"])),
                   kCreateReviewDocs);
  }
  if (pull.locked) return Locked("create");
  std::string commit = body->value("commit_id", pull.sha);
  if (commit != pull.sha) return ReviewRefused("Commit id is not part of the pull request");
  Json comments = body->value("comments", Json::array());
  if (!comments.is_array())
    return Invalid("Invalid request.\n\nFor 'properties/comments', it is not an array.", kCreateReviewDocs);
  struct Placed {
    std::string path, body;
    std::int64_t line;
    std::optional<std::int64_t> start;
  };
  // Comments wait here until each one has passed. Creating them inside the loop would leave the
  // first two behind when the third is refused.
  std::vector<Placed> placed;
  for (const auto& c : comments) {
    if (!c.is_object())
      return Invalid("Invalid request.\n\nFor 'items', it is not an object.", kCreateReviewDocs);
    for (auto [name, want, required] :
         {std::tuple{"path", Want::kString, true}, std::tuple{"body", Want::kString, true},
          std::tuple{"line", Want::kInteger, true}, std::tuple{"start_line", Want::kInteger, false},
          std::tuple{"side", Want::kString, false}}) {
      std::string problem = CheckMember(c, name, want, required);
      if (!problem.empty()) return Invalid(problem, kCreateReviewDocs);
    }
    Placed p{c["path"], c["body"], c["line"], std::nullopt};
    if (c.contains("start_line") && !c["start_line"].is_null()) p.start = c["start_line"];
    if (Characters(p.body) > kMaxBody) return ReviewRefused("Body is too long (maximum is 65536 characters)");
    // Comments can be placed only on the right side of the diff, which is also the default when no
    // side is given.
    if (c.value("side", "RIGHT") != "RIGHT") return ReviewRefused("Line could not be resolved");
    // Tells a file that is not in the diff apart from a line that is not; a pull request without a
    // diff skips this test and is judged by the line check alone.
    if (pull.diff && pull.diff->count(p.path) == 0) return ReviewRefused("Path could not be resolved");
    // The same rules as for a single review comment, but the bounds, the diff lookup and the order
    // of the range all share one refusal text.
    if (p.line < 1 || !LineInDiff(pull, p.path, p.line) || (p.start && !LineInDiff(pull, p.path, *p.start)) ||
        (p.start && *p.start >= p.line)) {
      return ReviewRefused("Line could not be resolved");
    }
    placed.push_back(std::move(p));
  }
  // Refuses a review with nothing in it: no event, no comments and no text. Any one of the three
  // is enough to pass.
  if (event.empty() && placed.empty() && body->value("body", "").empty()) {
    return ReviewRefused("Review body is required when no comments are given");
  }
  // From here on nothing is refused. `review` is read again for its id after each thread is added,
  // so the reference must stay valid while threads and comments grow.
  Review& review = AppendReview(s, pull, body->value("body", ""), login, commit);
  for (const auto& p : placed) {
    ReviewThread& thread = StartThread(s, pull, p.path, p.line, p.start);
    // The review's id is set on the comment just appended; this is what ties the comment to its
    // review.
    AppendReviewComment(s, thread, p.body, login, commit).reviewId = review.id;
  }
  return JsonReply(200, ReviewView(repo, pull, review, urls));
}

// Matches a whole path, with no prefixes: "*" takes any segment, "#" one that Number can read, and
// anything else must be equal, case included. So "pulls/#/comments" and "pulls/comments/#" can
// never both match, since "comments" is no number.
bool Is(const std::vector<std::string>& seg, std::initializer_list<const char*> pattern) {
  if (seg.size() != pattern.size()) return false;
  std::size_t i = 0;
  for (const char* p : pattern) {
    const std::string& s = seg[i++];
    if (std::string_view(p) == "*") continue;
    if (std::string_view(p) == "#" ? !Number(s).has_value() : s != p) return false;
  }
  return true;
}

}  // namespace

Reply HandleRest(State& s, const std::string& login, const Incoming& in, const std::vector<std::string>& seg,
                 const Urls& urls) {
  const std::string& m = in.method;
  Repo* repo = nullptr;
  if (seg.size() >= 3 && seg[0] == "repos") {
    repo = s.FindRepo(seg[1], seg[2]);
  } else if (seg.size() >= 2 && seg[0] == "repositories" && Number(seg[1])) {
    repo = s.FindRepoById(*Number(seg[1]));
  }
  if (repo == nullptr) return NotFound();

  // Segment `i` must already have matched "#", because the number is read without a check. Gives
  // null when the repository has no pull request of that number.
  auto pullAt = [&](std::size_t i) -> Pull* {
    auto it = repo->pulls.find(*Number(seg[i]));
    return it == repo->pulls.end() ? nullptr : &it->second;
  };

  if (Is(seg, {"repos", "*", "*", "pulls", "#"}) && m == "GET") {
    Pull* pull = pullAt(4);
    return pull ? JsonReply(200, PullView(*repo, *pull, urls)) : NotFound();
  }
  if (Is(seg, {"repos", "*", "*", "pulls", "#", "comments"}) && m == "POST") {
    Pull* pull = pullAt(4);
    return pull ? CreateReviewComment(s, login, *repo, *pull, in, urls) : NotFound();
  }
  if (Is(seg, {"repos", "*", "*", "pulls", "comments", "#"}) && m == "DELETE") {
    // Deleting a thread's only comment deletes the thread.
    return DeleteReviewComment(s, *Number(seg[5])) ? Reply{204, std::string(kJsonType), "", {}, false}
                                                   : NotFound();
  }
  if (Is(seg, {"repos", "*", "*", "pulls", "#", "reviews"}) && m == "POST") {
    Pull* pull = pullAt(4);
    return pull ? CreateReview(s, login, *repo, *pull, in, urls) : NotFound();
  }
  // The Link headers of both listings point to the "repositories/{id}" form, so a client following
  // them comes back through the second pattern. That form is one segment shorter, which moves the
  // number from index 4 to 3.
  if ((Is(seg, {"repos", "*", "*", "pulls", "#", "files"}) ||
       Is(seg, {"repositories", "#", "pulls", "#", "files"})) &&
      m == "GET") {
    Pull* pull = pullAt(seg[0] == "repos" ? 4 : 3);
    return pull ? ListFiles(*repo, *pull, in, urls) : NotFound();
  }
  if (Is(seg, {"repos", "*", "*", "issues", "#", "comments"}) ||
      Is(seg, {"repositories", "#", "issues", "#", "comments"})) {
    std::size_t at = seg[0] == "repos" ? 4 : 3;
    Pull* pull = pullAt(at);
    if (pull == nullptr) return NotFound();
    if (m == "GET") return ListIssueComments(*repo, *pull, in, urls);
    // Creating works only under the owner and name form; the id form serves the listing alone.
    if (m == "POST" && seg[0] == "repos") return CreateIssueComment(s, login, *repo, *pull, in, urls);
    return NotFound();
  }
  if (Is(seg, {"repos", "*", "*", "issues", "comments", "#"})) {
    // GitHub serves GET, PATCH and DELETE here; a POST is answered 404 like any unknown route.
    auto [pull, c] = s.FindIssueComment(*repo, *Number(seg[5]));
    // `pull` and `c` are used only after this test, so an unknown comment gets a 404 whatever the
    // method.
    if (c == nullptr || (m != "GET" && m != "PATCH" && m != "DELETE")) return NotFound();
    if (m == "GET") return JsonReply(200, IssueCommentView(*repo, *pull, *c, urls));
    if (m == "DELETE") {
      // The id is copied first because erasing moves or destroys the comment that `c` points to
      // while the ids are still being compared.
      std::int64_t id = c->id;
      std::erase_if(pull->issueComments, [&](const IssueComment& x) { return x.id == id; });
      return Reply{204, std::string(kJsonType), "", {}, false};
    }
    Reply error;
    auto body = ObjectBody(in, error);
    if (!body) return error;
    std::string problem = CheckMember(*body, "body", Want::kString, true);
    if (!problem.empty()) return Invalid(problem, kUpdateDocs);
    // Only an edit is stopped by the lock; reading and deleting have already returned above.
    if (pull->locked) return Locked("update");
    if (Characters((*body)["body"]) > kMaxBody) return TooLong("IssueComment", kUpdateDocs);
    // The edit comes after the last check and changes the text and the `updated` number in place;
    // the comment keeps its id.
    c->body = (*body)["body"];
    c->updated = s.NextSeq();
    return JsonReply(200, IssueCommentView(*repo, *pull, *c, urls));
  }
  // A known path with a method it does not serve, such as PUT on a pull request, also ends here
  // and gets 404, not 405.
  return NotFound();
}

}  // namespace github_sim
