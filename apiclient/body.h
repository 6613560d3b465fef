// Request bodies of the API client: the in-memory body an encoded request carries, and rewinding a
// body before a retry. Used by DoReq; tests use the in-memory body too.
// A body owns its bytes and is shared by the request that carries it; it keeps a read position, so one
// thread at a time.
#pragma once

#include <memory>
#include <string>

#include "apiclient/http.h"

namespace kit::apiclient {

// The body an encoded request carries: a seekable reader over bytes held in memory. Its name promises a
// close that does nothing; the body interface has no close operation at all, so nothing can spend the
// body: it lives as long as its last owner, and a retry only has to rewind it.
class noopReaderCloserSeeker : public BodyStream {
 public:
  explicit noopReaderCloserSeeker(std::string bytes) : bytes_(std::move(bytes)) {}
  base::Result<std::size_t> Read(char* buf, std::size_t n) override;
  bool Seekable() const override { return true; }
  base::Error Seek(std::int64_t offset) override;

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

// The encoded bytes as a request body.
std::shared_ptr<BodyStream> seekableNoopReadCloser(std::string bytes);

// Moves a seekable stream back to its start and gives that seek's error; a stream that cannot seek
// gives "Request body must be seekable in order for request to be retryable".
base::Error trySeekStart(BodyStream& stream);

// Parses nothing, despite its name: rewinds the request's body, if it has one, to its start for the next
// attempt (trySeekStart) and gives that error; none for a request without a body.
base::Error parseRequestBody(HTTPRequest& req);

}  // namespace kit::apiclient
