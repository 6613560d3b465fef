// When a GitHub read is tried again, and after how long.
#include "adapters/quillmark/services/read_retries.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "apiclient/http.h"

namespace quillmark::services {
namespace {

using namespace std::chrono_literals;
using kit::apiclient::Duration;

// Puts each outcome of a read to a fresh policy holding waits of 1 s and 3 s, asking three times,
// as after 0, 1 and 2 retries. A hiccup must be granted both waits in order and then refused; a
// final outcome must be refused each time, with a zero wait. The policy is called directly, so no
// request is sent and no wait is slept through.
TEST(ReadRetries, HiccupsAreTriedAgainAfterEachWait) {
  struct Case {
    const char* name;
    int status;  // 0: no answer
    // Matters only with status 200, the one status whose body the policy reads.
    std::string body;
    kit::base::Error err;
    bool hiccup;
  } cases[] = {
      {"502", 502, "", {}, true},
      {"503", 503, "", {}, true},
      {"504", 504, "", {}, true},
      {"500 is final", 500, "", {}, false},
      {"501 is final", 501, "", {}, false},
      {"404 is final", 404, "", {}, false},
      {"GraphQL's INTERNAL",
       200,
       R"({"errors":[{"type":"INTERNAL","message":"Something went wrong"}]})",
       {},
       true},
      {"other GraphQL errors are final",
       200,
       R"({"errors":[{"type":"FORBIDDEN","message":"INTERNAL"}]})",
       {},
       false},
      {"an answer that merely says INTERNAL", 200, R"({"data":{"x":"INTERNAL"}})", {}, false},
      {"a refused connection", 0, "",
       kit::base::Error::New(kit::base::ErrorCode::kUnavailable, "Get x: the connection could not be made"),
       true},
      {"a dropped connection", 0, "",
       kit::base::Error::New(kit::base::ErrorCode::kNoAnswer, "Get x: the connection was reset"), true},
      {"another transport error", 0, "",
       kit::base::Error::New(kit::base::ErrorCode::kIO, "Get x: SSL certificate problem"), false},
  };
  const std::vector<Duration> waits = {1s, 3s};
  for (const auto& c : cases) {
    std::optional<kit::apiclient::Response> resp;
    // With status 0 the response stays empty and the policy gets a null pointer, so it must decide
    // from the error alone.
    if (c.status != 0) resp = kit::apiclient::Response{c.status, "", {}, -1, c.body};
    ReadRetries policy(waits);
    for (int tries = 0; tries < 3; ++tries) {
      auto [again, wait] = policy.Retry(Duration::zero(), tries, resp ? &*resp : nullptr, c.err);
      const bool want = c.hiccup && tries < 2;
      EXPECT_EQ(again, want) << c.name << " after " << tries << " retries";
      // The index is used only when a retry is wanted, so tries = 2 never reads past the two
      // waits.
      EXPECT_EQ(wait, want ? waits[static_cast<std::size_t>(tries)] : Duration::zero()) << c.name;
    }
  }
}

}  // namespace
}  // namespace quillmark::services
