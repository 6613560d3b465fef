// GitHub calls: request descriptions, decoding targets and the error rules shared by all of them.
#include "adapters/quillmark/services/github.h"

#include <re2/re2.h>

#include <optional>
#include <set>
#include <type_traits>

#include "adapters/quillmark/services/failure.h"
#include "base/quote.h"
#include "base/redact.h"
#include "base/text.h"

namespace quillmark::services {
namespace {

using kit::apiclient::RequestMeta;

// Turns each GitHub operation into a request description, runs it through `Client::DoReq` with one
// target for the answer and one for GitHub's error object, and maps the outcome to the result its
// callers branch on. Writes give a StatusResult, whose flags say whether a failure may have taken
// effect or concerns a line outside the diff. Listings collect pages until they end and give an
// error, not a part, when a page fails. Review threads are listed and resolved through GraphQL,
// the rest goes through REST. No state is kept between calls.
constexpr const char* kAccept = "application/vnd.github+json";

// `path` must arrive already encoded. Calls with a body add the media type, the content and the
// write mark to the result themselves.
RequestMeta restRequest(std::string description, std::string method, std::string path,
                        const std::string& token) {
  RequestMeta m;
  m.Description = std::move(description);
  m.Method = std::move(method);
  m.Path = std::move(path);
  m.Headers["X-GitHub-Api-Version"] = "2022-11-28";
  m.Headers["Authorization"] = "Bearer " + token;
  m.AcceptContentTypes = {kAccept};
  return m;
}

// Queries and mutations are both POST requests, so the method does not tell them apart: a caller
// that changes something has to set `Write` itself.
RequestMeta graphqlRequest(Client& client, std::string description, const std::string& token,
                           std::string query) {
  RequestMeta m;
  m.Description = std::move(description);
  m.Method = "POST";
  // GitHub Enterprise Server serves REST under /api/v3 and GraphQL at /api/graphql.
  m.Path = "/graphql";
  // The base path is known for the kit's own client alone; any other Client keeps "/graphql".
  if (auto* c = dynamic_cast<kit::apiclient::APIClient*>(&client)) {
    const std::string& base = c->BaseURL.Path;
    std::string_view b = base;
    while (!b.empty() && b.back() == '/') b.remove_suffix(1);
    // A base path of "/api/v3/" loses its slash in the loop, matches, and the path then steps up
    // out of "v3". The size test comes first because `substr` throws when the start, computed from
    // a shorter path, wraps round to a huge number.
    if (b.size() >= 7 && b.substr(b.size() - 7) == "/api/v3") m.Path = "../graphql";
  }
  m.Headers["Authorization"] = "Bearer " + token;
  m.MediaType = "application/json";
  m.AcceptContentTypes = {kAccept};
  // The whole query becomes one JSON string, so the line breaks and quotes in it are escaped here,
  // on top of the quoting its own arguments got before.
  m.BodyContent = nlohmann::json{{"query", std::move(query)}};
  return m;
}

// 0 stands for no answer at all.
int statusOf(const kit::apiclient::Reply& r) { return r.resp ? r.resp->StatusCode : 0; }

StatusResult failedStatus(Client& client, const RequestMeta& m, const kit::apiclient::Reply& r,
                          const githubErrorResp& failure) {
  StatusResult out{statusOf(r), failedCall(callOf(client, m), r, failure.Message)};
  out.maybeDone =
      r.resp ? r.resp->StatusCode >= 500 : r.err.code() != kit::base::ErrorCode::kUnavailable;  // not sent
  return out;
}

// A call whose answer is not used: its status and, on failure, its error.
StatusResult statusCall(Client& client, const RequestMeta& m) {
  GithubIssueComment result;
  githubErrorResp failure;
  auto r = client.DoReq(m, &result, &failure);
  if (r.err.ok()) return {statusOf(r), {}};
  return failedStatus(client, m, r, failure);
}

// What a 422 answer to a review or a review comment says about its comments: a line outside the diff (in
// the message or the field of the first error, or, on some endpoints, as the plain string "Line could not
// be resolved"), for a review also a file outside it ("Path could not be resolved"), or a commit that is
// not the pull request's head (any error naming the commit).
void refusalReasons(const kit::apiclient::Reply& r, bool review, StatusResult& out) {
  if (out.status != 422 || !r.resp) return;
  auto errors = errorEntries(r.resp->Body);
  if (errors.empty()) return;
  const auto& first = errors[0];
  constexpr std::string_view kWhere = "pull_request_review_thread.line";
  out.outsideDiff = first.Message.find(kWhere) != std::string::npos ||
                    first.Field.find(kWhere) != std::string::npos ||
                    first.Message.rfind("Line could not be resolved", 0) == 0 ||
                    (review && first.Message.rfind("Path could not be resolved", 0) == 0);
  for (const auto& e : errors) {
    std::string said = kit::base::asciiLower(e.Message);
    if (e.Field == "commit_id" || said.find("commit id") != said.npos || said.find("commit_id") != said.npos)
      out.commitRefused = true;
  }
}

// A DELETE, a write whose answer (204, no body) is not used.
StatusResult deleteCall(Client& client, std::string description, std::string path, const std::string& token) {
  RequestMeta m = restRequest(std::move(description), "DELETE", std::move(path), token);
  m.Write = true;
  return statusCall(client, m);
}

// Owner and repository are encoded one by one, so the slashes between them remain the only
// separators this path adds.
std::string repoPath(const std::string& owner, const std::string& repo) {
  return "/repos/" + pathSegment(owner) + "/" + pathSegment(repo);
}

// An error and not the items read so far, because a listing cut short would pass for a complete
// one: posting, for example, would take a comment beyond the last page read for one that did not
// land and send it again.
kit::base::Error endlessListing(const std::string& description) {
  return kit::base::Errorf(kit::base::ErrorCode::kInvalid,
                           "{} - stopped after {} pages: the listing does not end", description, kMaxPages);
}

// The most a listing's answers may add up to with this client.
std::size_t listingBytes(Client& client) {
  auto* c = dynamic_cast<kit::apiclient::APIClient*>(&client);
  return kListingAnswers * (c ? c->MaxAnswerBytes : kit::apiclient::kMaxAnswerBytes);
}

// Counts a page's answer against its listing's bound: an error naming the call once the answers add up to
// more.
kit::base::Error countAnswer(const std::string& description, const kit::apiclient::Reply& r, int pages,
                             std::size_t& held, std::size_t bound) {
  held += r.resp ? r.resp->Body.size() : 0;
  if (held <= bound) return {};
  return kit::base::Errorf(kit::base::ErrorCode::kInvalid,
                           "{} - stopped after {} pages: the answers add up to more than {}", description,
                           pages, kit::apiclient::ByteSize(bound));
}

// Every item of a REST listing at `path`, 100 a page, following the Link header's next page: at most
// kMaxPages pages, and a page that brings no item not seen before (told apart by `key`) ends it.
template <typename T, typename Key>
kit::base::Result<std::vector<T>> restListing(Client& client, const std::string& description,
                                              const std::string& path, const std::string& accessToken,
                                              Key key) {
  std::vector<T> items;
  std::set<std::invoke_result_t<Key, const T&>> seenItems;
  std::set<std::int64_t> seenPages{1};
  std::int64_t page = 1;
  const std::size_t bound = listingBytes(client);
  std::size_t held = 0;
  for (int pages = 0;; ++pages) {
    if (pages == kMaxPages) return endlessListing(description);
    RequestMeta m = restRequest(description, "GET", path, accessToken);
    m.QueryParams["per_page"] = "100";
    if (page > 1) m.QueryParams["page"] = std::to_string(page);
    kit::base::List<T> list;
    githubErrorResp failure;
    auto r = client.DoReq(m, &list, &failure);
    if (!r.err.ok()) return failedCall(callOf(client, m), r, failure.Message);
    if (auto err = countAnswer(description, r, pages + 1, held, bound); !err.ok()) return err;
    bool fresh = false;
    for (auto& item : list) {
      if (!seenItems.insert(key(item)).second) continue;
      fresh = true;
      items.push_back(std::move(item));
    }
    if (!fresh) break;
    auto next = r.resp ? nextPage(r.resp->Headers.Get("Link")) : std::int64_t{0};
    if (!next.ok()) return namingTheCall(description, next.error());
    if (*next == 0) break;
    if (!seenPages.insert(*next).second)
      return kit::base::Errorf(kit::base::ErrorCode::kInvalid, "{} - the pages repeat at page {}",
                               description, *next);
    page = *next;
  }
  return items;
}

}  // namespace

bool isGone(const StatusResult& r) { return r.err.code() == kit::base::ErrorCode::kNotFound; }

// Covers credentials GitHub does not accept and rights the token lacks. A 403 that is a rate limit
// is not among them, as `failedCall` has given it kRateLimited by then.
bool isRefused(const StatusResult& r) {
  const kit::base::ErrorCode code = r.err.code();
  return code == kit::base::ErrorCode::kAuthentication || code == kit::base::ErrorCode::kPermission;
}

bool isRateLimited(const kit::base::Error& err) { return err.code() == kit::base::ErrorCode::kRateLimited; }

// Percent-encoding leaves dots alone, yet a segment of "." or ".." would be read as a step within
// the path, so these two names are written out by hand.
std::string pathSegment(const std::string& name) {
  if (name == "." || name == "..") return name == "." ? "%2E" : "%2E%2E";
  return kit::base::percentEncode(name);
}

// Gives 0 when there is no next page. A next link without a usable number is an error and not 0,
// which would end the listing early without a word.
kit::base::Result<std::int64_t> nextPage(const std::string& linkHeader) {
  static const RE2 kNext(R"re(<([^>]*)>\s*;\s*rel="next")re");
  // The character before "page=" must be "?" or "&", so in "?per_page=100&page=3" the match is 3
  // and not 100.
  static const RE2 kPage(R"re([?&]page=(\d+))re");
  std::string url;
  if (!RE2::PartialMatch(linkHeader, kNext, &url)) return std::int64_t{0};
  std::int64_t n = 0;
  // A number too large for 64 bits fails to parse and ends up here too, along with a page of 0.
  if (!RE2::PartialMatch(url, kPage, &n) || n < 1) {
    return kit::base::Errorf(kit::base::ErrorCode::kInvalid, "the next page link {} carries no page number",
                             kit::base::Quote(kit::base::HideUserInfo(url)));
  }
  return n;
}

PullRequestResult GitHubGetPullRequest(Client& client, const std::string& owner, const std::string& repo,
                                       const std::string& accessToken, std::int64_t prNumber) {
  RequestMeta m = restRequest("Get the details of a pull request", "GET",
                              fmt::format("{}/pulls/{}", repoPath(owner, repo), prNumber), accessToken);
  GithubPullRequest pr;
  githubErrorResp failure;
  auto r = client.DoReq(m, &pr, &failure);
  if (r.err.ok()) return {std::move(pr), statusOf(r), {}};
  return {std::nullopt, statusOf(r), failedCall(callOf(client, m), r, failure.Message)};
}

StatusResult GitHubCreatePRReviewComment(Client& client, const std::string& owner, const std::string& repo,
                                         const std::string& accessToken, std::int64_t prNumber,
                                         const std::string& body, const std::string& commit,
                                         const std::string& filePath, std::int64_t lineNumber) {
  RequestMeta m =
      restRequest("Create a review comment for a pull request", "POST",
                  fmt::format("{}/pulls/{}/comments", repoPath(owner, repo), prNumber), accessToken);
  m.MediaType = "application/json";
  m.Write = true;
  m.BodyContent =
      nlohmann::json{{"body", body}, {"commit_id", commit}, {"path", filePath}, {"line", lineNumber}};
  GithubPRReviewComment result;
  githubErrorResp failure;
  auto r = client.DoReq(m, &result, &failure);
  if (r.err.ok()) {
    StatusResult done{statusOf(r), {}};
    done.id = result.PullRequestReviewId;
    return done;
  }
  StatusResult out = failedStatus(client, m, r, failure);
  refusalReasons(r, false, out);
  if (out.outsideDiff && !out.commitRefused) {
    out.err = kit::base::Error::WithCause(kit::base::ErrorCode::kInvalid,
                                          "the issue was discovered outside the diff for this Pull Request",
                                          out.err);
  }
  return out;
}

StatusResult GitHubCreateReview(Client& client, const std::string& owner, const std::string& repo,
                                const std::string& accessToken, std::int64_t prNumber,
                                const std::string& commit, const std::vector<ReviewComment>& comments) {
  RequestMeta m =
      restRequest("Create a review for a pull request", "POST",
                  fmt::format("{}/pulls/{}/reviews", repoPath(owner, repo), prNumber), accessToken);
  m.MediaType = "application/json";
  m.Write = true;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& c : comments) {
    list.push_back({{"path", c.Path}, {"line", c.Line}, {"side", "RIGHT"}, {"body", c.Body}});
  }
  m.BodyContent = nlohmann::json{{"commit_id", commit}, {"event", "COMMENT"}, {"comments", std::move(list)}};
  GithubPullRequestReview result;
  githubErrorResp failure;
  auto r = client.DoReq(m, &result, &failure);
  if (r.err.ok()) {
    StatusResult done{statusOf(r), {}};
    done.id = result.ID;
    return done;
  }
  StatusResult out = failedStatus(client, m, r, failure);
  refusalReasons(r, true, out);
  return out;
}

kit::base::Result<std::vector<GithubPullRequestFile>> GitHubListPullRequestFiles(
    Client& client, const std::string& owner, const std::string& repo, const std::string& accessToken,
    std::int64_t prNumber) {
  // The file name is the key: a pull request lists a path once, so a second copy comes from
  // shifted pages.
  return restListing<GithubPullRequestFile>(client, "List the files of a pull request",
                                            fmt::format("{}/pulls/{}/files", repoPath(owner, repo), prNumber),
                                            accessToken,
                                            [](const GithubPullRequestFile& f) { return f.Filename; });
}

StatusResult GitHubCreateIssueComment(Client& client, const std::string& owner, const std::string& repo,
                                      const std::string& accessToken, std::int64_t prOrIssueNumber,
                                      const std::string& body) {
  RequestMeta m =
      restRequest("Create a review comment for a pull request", "POST",
                  fmt::format("{}/issues/{}/comments", repoPath(owner, repo), prOrIssueNumber), accessToken);
  m.MediaType = "application/json";
  m.Write = true;
  m.BodyContent = nlohmann::json{{"body", body}};
  GithubIssueComment result;
  githubErrorResp failure;
  auto r = client.DoReq(m, &result, &failure);
  if (!r.err.ok()) return failedStatus(client, m, r, failure);
  StatusResult done{statusOf(r), {}};
  done.id = result.ID;
  return done;
}

kit::base::Result<ReviewThreadListing> GitHubListReviewCommentThreads(Client& client,
                                                                      const std::string& owner,
                                                                      const std::string& repo,
                                                                      const std::string& accessToken,
                                                                      std::int64_t prNumber) {
  const std::string description = "GraphQL Query Review Comments";
  ReviewThreadListing listing;
  std::set<std::string> seenThreads;
  std::set<std::string> seenCursors;
  std::string after;
  const std::size_t bound = listingBytes(client);
  std::size_t held = 0;
  for (int pages = 0;; ++pages) {
    if (pages == kMaxPages) return endlessListing(description);
    std::string page = after.empty() ? "first: 100" : "first: 100, after: " + kit::base::Quote(after);
    // The viewer is the token's user: only what it wrote is Quillmark's own. A Bot and a User may share a
    // login, so the author's kind is asked for too.
    std::string query = fmt::format(
        "\n\tquery {{\n\t\tviewer {{\n\t\t\tlogin\n\t\t\t__typename\n\t\t}}\n"
        "\t\trepository(owner: {}, name: {}) {{\n\t\t\tpullRequest(number: {}) {{\n"
        "\t\t\t\treviewThreads({}) {{\n\t\t\t\t\tnodes {{\n\t\t\t\t\t\tid\n\t\t\t\t\t\tpath\n"
        "\t\t\t\t\t\tline\n\t\t\t\t\t\tstartLine\n\t\t\t\t\t\tisOutdated\n\t\t\t\t\t\tisResolved\n"
        "\t\t\t\t\t\tcomments(first: 1) {{\n\t\t\t\t\t\t\ttotalCount\n\t\t\t\t\t\t\tnodes {{\n"
        "\t\t\t\t\t\t\t\tbody\n\t\t\t\t\t\t\t\tdatabaseId\n"
        "\t\t\t\t\t\t\t\tauthor {{\n\t\t\t\t\t\t\t\t\tlogin\n\t\t\t\t\t\t\t\t\t__typename\n"
        "\t\t\t\t\t\t\t\t}}\n"
        "\t\t\t\t\t\t\t\tpullRequestReview {{\n\t\t\t\t\t\t\t\t\tdatabaseId\n\t\t\t\t\t\t\t\t}}\n"
        "\t\t\t\t\t\t\t}}\n\t\t\t\t\t\t}}\n\t\t\t\t\t}}\n\t\t\t\t\tpageInfo {{\n"
        "\t\t\t\t\t\thasNextPage\n\t\t\t\t\t\tendCursor\n\t\t\t\t\t}}\n"
        "\t\t\t\t}}\n\t\t\t}}\n\t\t}}\n\t}}\n\t",
        kit::base::Quote(owner), kit::base::Quote(repo), prNumber, page);
    RequestMeta m = graphqlRequest(client, description, accessToken, std::move(query));
    GithubReviewThreadAnswer answer;
    githubErrorResp failure;
    auto r = client.DoReq(m, &answer, &failure);
    if (!r.err.ok()) return failedCall(callOf(client, m), r, failure.Message);
    if (!answer.Errors.empty()) return graphqlErrors(callOf(client, m), answer.Errors, r.resp->Headers);
    if (auto err = countAnswer(description, r, pages + 1, held, bound); !err.ok()) return err;
    if (listing.Viewer.empty() && answer.Data && answer.Data->Viewer) {
      listing.Viewer = answer.Data->Viewer->Login;
      listing.ViewerTypename = answer.Data->Viewer->Typename;
    }
    if (listing.Viewer.empty()) {
      return kit::base::Errorf(kit::base::ErrorCode::kInvalid,
                               "{} - the answer does not name the token's user (viewer)", description);
    }
    if (!answer.Data) break;
    auto& conn = answer.Data->Repository.PullRequest.ReviewThreads;
    bool fresh = false;
    for (auto& t : conn.Nodes) {
      if (!seenThreads.insert(t.ID).second) continue;
      fresh = true;
      listing.Threads.push_back(std::move(t));
    }
    const auto& info = conn.PageInfo;
    if (!fresh || !info.HasNextPage || info.EndCursor.empty()) break;
    if (!seenCursors.insert(info.EndCursor).second) {
      return kit::base::Errorf(kit::base::ErrorCode::kInvalid, "{} - the pages repeat at cursor {}",
                               description, kit::base::Quote(info.EndCursor));
    }
    after = info.EndCursor;
  }
  return listing;
}

ResolveResults GitHubResolveReviewCommentThreads(Client& client, const std::string& accessToken,
                                                 const std::vector<std::string>& threadIds) {
  // One resolveReviewThread per thread, each under its own alias; the thread id also serves as the
  // clientMutationId.
  std::string mutation = "\n    mutation {";
  for (std::size_t i = 0; i < threadIds.size(); ++i) {
    std::string q = kit::base::Quote(threadIds[i]);
    mutation += fmt::format(
        "\n        r{}: resolveReviewThread(input: {{\n            threadId: {},\n"
        "            clientMutationId: {}\n        }}) {{\n            clientMutationId\n        }}",
        i, q, q);
  }
  mutation += "\n    }\n\t";
  RequestMeta m = graphqlRequest(client, "GraphQL Resole Review Comments", accessToken, std::move(mutation));
  m.Write = true;
  GithubMutationResponse result;
  githubErrorResp failure;
  auto r = client.DoReq(m, &result, &failure);
  ResolveResults out;
  if (!r.err.ok()) {
    out.whole = failedStatus(client, m, r, failure);
    return out;
  }
  out.whole.status = statusOf(r);
  // Which alias each error names, and which aliases have a result, are read with nlohmann: an error's
  // `path` mixes names and list positions, which no declared record can hold.
  auto doc = nlohmann::json::parse(r.resp->Body, nullptr, false);
  auto aliasIndex = [&](const nlohmann::json& path) -> std::optional<std::size_t> {
    if (!path.is_array() || path.empty() || !path[0].is_string()) return std::nullopt;
    const std::string alias = path[0].get<std::string>();
    for (std::size_t i = 0; i < threadIds.size(); ++i) {
      if (alias == "r" + std::to_string(i)) return i;
    }
    return std::nullopt;
  };
  std::vector<kit::base::List<GithubGraphQLError>> own(threadIds.size());
  kit::base::List<GithubGraphQLError> general;
  const nlohmann::json* errors = doc.is_object() && doc.contains("errors") ? &doc["errors"] : nullptr;
  for (std::size_t i = 0; i < result.Errors.size(); ++i) {
    std::optional<std::size_t> at;
    if (errors && errors->is_array() && i < errors->size() && (*errors)[i].is_object()) {
      auto path = (*errors)[i].find("path");
      if (path != (*errors)[i].end()) at = aliasIndex(*path);
    }
    (at ? own[*at] : general).push_back(result.Errors[i]);
  }
  const Call call = callOf(client, m);
  out.whole.err = graphqlErrors(call, general, r.resp->Headers);
  if (!out.whole.err.ok()) return out;
  const nlohmann::json* data = doc.is_object() && doc.contains("data") ? &doc["data"] : nullptr;
  for (std::size_t i = 0; i < threadIds.size(); ++i) {
    StatusResult each{out.whole.status, graphqlErrors(call, own[i], r.resp->Headers)};
    const std::string alias = "r" + std::to_string(i);
    if (each.err.ok() && !(data && data->is_object() && data->contains(alias) && !(*data)[alias].is_null())) {
      each.err = kit::base::Errorf(kit::base::ErrorCode::kUnknown,
                                   "{} - GitHub gave no result for the thread", m.Description);
    }
    out.each.push_back(std::move(each));
  }
  return out;
}

StatusResult GitHubDeleteReviewComment(Client& client, const std::string& owner, const std::string& repo,
                                       const std::string& accessToken, std::int64_t commentId) {
  return deleteCall(client, "Delete a review comment for a pull request",
                    fmt::format("{}/pulls/comments/{}", repoPath(owner, repo), commentId), accessToken);
}

StatusResult GitHubDeleteIssueComment(Client& client, const std::string& owner, const std::string& repo,
                                      const std::string& accessToken, std::int64_t commentId) {
  return deleteCall(client, "Delete an issue comment",
                    fmt::format("{}/issues/comments/{}", repoPath(owner, repo), commentId), accessToken);
}

// A comment deleted meanwhile gives an error for which `isGone` holds, so a caller can tell it
// from a failure that matters.
StatusResult GitHubUpdateIssueComment(Client& client, const std::string& owner, const std::string& repo,
                                      const std::string& accessToken, std::int64_t commentId,
                                      const std::string& body) {
  // GitHub updates an issue comment with PATCH; it answers a POST on this path with 404.
  RequestMeta m =
      restRequest("Update the issue comment body", "PATCH",
                  fmt::format("{}/issues/comments/{}", repoPath(owner, repo), commentId), accessToken);
  m.MediaType = "application/json";
  m.Write = true;
  m.BodyContent = nlohmann::json{{"body", body}};
  return statusCall(client, m);
}

kit::base::Result<std::vector<GithubIssueComment>> GitHubListIssueComments(Client& client,
                                                                           const std::string& owner,
                                                                           const std::string& repo,
                                                                           const std::string& accessToken,
                                                                           std::int64_t prOrIssueNumber) {
  // Comments are told apart by id and not by text, since two comments may well have the same body.
  return restListing<GithubIssueComment>(
      client, "List the issue comments of a pull request or issue",
      fmt::format("{}/issues/{}/comments", repoPath(owner, repo), prOrIssueNumber), accessToken,
      [](const GithubIssueComment& c) { return c.ID; });
}

}  // namespace quillmark::services
