// When a GitHub read is tried again: after a 502, 503 or 504, a connection refused, reset or dropped,
// or a GraphQL answer whose errors say INTERNAL, once after each of the waits given (1 s and 3 s in the
// program). Writes never come here: the API client sends them once. Installed by the workflow as the
// client's retry policy. It only reads the waits it was made with, so it is safe from any thread.
#pragma once

#include <vector>

#include "apiclient/retry.h"

namespace quillmark::services {

class ReadRetries : public kit::apiclient::RetryStrategy {
 public:
  explicit ReadRetries(std::vector<kit::apiclient::Duration> waits) : waits_(std::move(waits)) {}

  // A retry after the wait of the retries made so far, while there is one and the attempt hiccuped.
  std::pair<bool, kit::apiclient::Duration> Retry(const kit::apiclient::Duration& retryInterval,
                                                  int noRetries, const kit::apiclient::Response* resp,
                                                  const kit::base::Error& err) override;

 private:
  std::vector<kit::apiclient::Duration> waits_;
};

// Whether an answer or a transport error is a hiccup worth another try of a read.
bool isHiccup(const kit::apiclient::Response* resp, const kit::base::Error& err);

}  // namespace quillmark::services
