// How a failed GitHub call is reported: GitHub's message and its list of errors (objects or plain
// strings) in front of the client's error text, the request that was asked, whether the answer is one of
// GitHub's rate-limit answers and when to retry, and the errors GraphQL sends with status 200. Used by
// the GitHub calls. Pure functions that give new values; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "adapters/quillmark/services/records.h"
#include "apiclient/apiclient.h"
#include "apiclient/http.h"
#include "base/error.h"

namespace quillmark::services {

// One entry of the `errors` list of a REST error answer.
struct GithubError {
  std::string Message;
  std::string Field;
};

// The entries of the `errors` list of an error answer's JSON body: an object gives its `message` and
// `field`, a plain string is the message. Anything else, or a body that is not a JSON object, gives none.
std::vector<GithubError> errorEntries(std::string_view body);

// Whether an answer is one of GitHub's rate-limit answers: any 429 (Too Many Requests); a 403 with a
// retry-after or "x-ratelimit-remaining: 0", or whose message mentions "secondary rate limit", "abuse
// detection" or "too many requests" (in any case) or begins with "API rate limit exceeded".
bool isRateLimitAnswer(const kit::apiclient::Response& resp, std::string_view message);

// When GitHub says to come back: "in N seconds" from a retry-after in seconds, "after <time> UTC" from one
// given as an HTTP date, else, when no request is left, "after <time> UTC" from x-ratelimit-reset; ""
// when the answer names none of these.
std::string retryTime(const kit::apiclient::Header& headers);

// A GitHub call as its failures name it: what it does, and the request it made as the method and the
// path asked for ("GET /repos/octo/app/pulls/7": the client's base path joined with the request's, as
// sent), never its query or a header.
struct Call {
  std::string description;
  std::string request;
};

// The call that `m` describes, made on `client`.
Call callOf(const kit::apiclient::APIClientImpl& client, const kit::apiclient::RequestMeta& m);

// The error of a failed call from the client's reply and GitHub's message: "description - message: errors:
// client error (GET /path)", with the parts GitHub did not send left out, and " (retry ...)" after it on a
// rate-limit answer. The call is named once, also when the client's error names it already (an answer it
// could not decode: Reply::named), and the request is left out when the client's error names it (the
// HTTP layer's, when no answer came). Its code is kRateLimited on one of GitHub's rate-limit answers,
// else the client error's (by status), which it keeps as its cause.
kit::base::Error failedCall(const Call& call, const kit::apiclient::Reply& r, const std::string& message);

// `err` naming the call by its `description` ("description - text"), keeping `err` as its cause; no error
// for no error.
kit::base::Error namingTheCall(const std::string& description, const kit::base::Error& err);

// The error of a GraphQL answer that carries errors: "<description> - GitHub answered with errors:
// message (TYPE); ... (POST /graphql)". No error when the list is empty. An error of type RATE_LIMITED
// makes it a rate limit (kRateLimited), the error ending with when to retry from `headers` when they say
// so; otherwise the first error's type gives the code: kPermission for FORBIDDEN, kNotFound for
// NOT_FOUND, kUnavailable for INTERNAL, kUnknown for any other.
kit::base::Error graphqlErrors(const Call& call, const kit::base::List<GithubGraphQLError>& errors,
                               const kit::apiclient::Header& headers);

}  // namespace quillmark::services
