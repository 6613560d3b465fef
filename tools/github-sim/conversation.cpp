/*
 * Writes one pull request as plain text: a heading, a line of counts, then its threads and
 * comments as one list. Conversation gathers pointers to both kinds, sorts them by creation number
 * and prints each under its own heading, with AppendBody indenting the texts. The pointers lead
 * into the State, so the caller's lock must last for the whole call.
 */
#include "tools/github-sim/conversation.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace github_sim {
namespace {

// The body indented under its heading, one "    " per line.
void AppendBody(std::string& out, const std::string& body) {
  std::size_t from = 0;
  while (from <= body.size()) {
    std::size_t nl = body.find('\n', from);
    if (nl == std::string::npos) nl = body.size();
    // A line end at the end of the text adds no blank line: "a\n" gives one line, as the second
    // round starts at the end with nothing left. An empty body still gives one indented blank
    // line, because from is 0 there.
    if (!(nl == body.size() && from == nl && from != 0)) {
      out += "    ";
      out.append(body, from, nl - from);
      out += '\n';
    }
    from = nl + 1;
  }
}

// Count(0, "issue comment") gives "0 issue comments"; 1 alone drops the "s".
std::string Count(std::size_t n, const char* noun) {
  return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s");
}

}  // namespace

std::string Conversation(State& s, const std::string& owner, const std::string& repo, std::int64_t pull) {
  Pull* p = s.FindPull(owner, repo, pull);
  if (p == nullptr) return fmt::format("No pull request {}/{}#{}.\n", owner, repo, pull);

  std::size_t resolved = 0;
  std::size_t outdated = 0;
  for (const auto& t : p->threads) {
    resolved += t.resolved ? 1 : 0;
    outdated += t.outdated ? 1 : 0;
  }
  // A sha shorter than 12 characters is printed whole.
  std::string out = fmt::format("Pull request {}/{}#{} \"{}\" (head {})\n", owner, repo, pull, p->title,
                                p->sha.substr(0, 12));
  out += fmt::format("{} ({} resolved, {} outdated), {}\n", Count(p->threads.size(), "review thread"),
                     resolved, outdated, Count(p->issueComments.size(), "issue comment"));

  // Threads and comments merged by creation order.
  struct Item {
    // One of the two pointers is set and the other null, which is how the printing loop tells the
    // kinds apart.
    std::int64_t created;
    const ReviewThread* thread;
    const IssueComment* comment;
  };
  std::vector<Item> items;
  for (const auto& t : p->threads) items.push_back({t.created, &t, nullptr});
  for (const auto& c : p->issueComments) items.push_back({c.created, nullptr, &c});
  // Threads and comments both take created from State::NextSeq, so the numbers compare across the
  // two lists.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.created < b.created; });

  for (const auto& item : items) {
    out += '\n';
    if (item.thread != nullptr) {
      const ReviewThread& t = *item.thread;
      std::string place = t.startLine ? fmt::format("{}:{}-{}", t.path, *t.startLine, t.line)
                                      : fmt::format("{}:{}", t.path, t.line);
      out += fmt::format("== review thread on {} [{}{}] {}\n", place, t.resolved ? "resolved" : "open",
                         t.outdated ? ", outdated" : "", t.id);
      for (const auto& c : t.comments) {
        out += fmt::format("  -- {} (comment {})\n", c.user, c.id);
        AppendBody(out, c.body);
      }
    } else {
      const IssueComment& c = *item.comment;
      // The two numbers start out equal and WebEditIssueComment takes a new one for updated, so a
      // saved edit shows even when the text stayed the same.
      out += fmt::format("== issue comment {} by {}{}\n", c.id, c.user,
                         c.updated != c.created ? " (edited)" : "");
      AppendBody(out, c.body);
    }
  }
  return out;
}

}  // namespace github_sim
