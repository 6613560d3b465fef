// The in-memory request body and rewinding before a retry.
#include "apiclient/body.h"

#include <algorithm>
#include <cstring>

namespace kit::apiclient {

// Copies at most what is left after pos_, so a read at the end gives 0 and no error. The
// subtraction relies on pos_ never passing the size; otherwise it would wrap to a huge count.
base::Result<std::size_t> noopReaderCloserSeeker::Read(char* buf, std::size_t n) {
  std::size_t k = std::min(n, bytes_.size() - pos_);
  std::memcpy(buf, bytes_.data() + pos_, k);
  pos_ += k;
  return k;
}

base::Error noopReaderCloserSeeker::Seek(std::int64_t offset) {
  if (offset < 0) return base::Error::New(base::ErrorCode::kInvalid, "seek to a negative position");
  // A seek past the end stops at the end, which keeps pos_ in the range Read needs.
  pos_ = std::min(static_cast<std::size_t>(offset), bytes_.size());
  return {};
}

std::shared_ptr<BodyStream> seekableNoopReadCloser(std::string bytes) {
  return std::make_shared<noopReaderCloserSeeker>(std::move(bytes));
}

base::Error trySeekStart(BodyStream& stream) {
  if (!stream.Seekable())
    return base::Error::New(base::ErrorCode::kInvalid,
                            "Request body must be seekable in order for request to be retryable");
  return stream.Seek(0);
}

base::Error parseRequestBody(HTTPRequest& req) { return req.Body ? trySeekStart(*req.Body) : base::Error(); }

}  // namespace kit::apiclient
