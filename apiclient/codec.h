// Request body encoders and answer decoders of the API client, chosen by media type through three
// read-only tables. Used by DoReq (encodeReqBody, decodeResp). The tables and the coders in them are
// process-wide, built on first use (function-local statics) and never changed, so the references they
// hand out stay valid until the process ends; coders keep no state, so all of it is safe from any thread.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "apiclient/request_meta.h"

namespace kit::apiclient {

class requestBodyEncoder {
 public:
  virtual ~requestBodyEncoder() = default;
  virtual base::Result<std::string> Encode(const Body& value) const = 0;
};

class responseDecoder {
 public:
  virtual ~responseDecoder() = default;
  virtual base::Error Decode(std::string_view body, const Target& target) const = 0;
};

// The compact JSON text of the value and a newline; object members in ascending key order; <, > and &
// escaped in strings. NaN and infinite numbers, and byte streams, cannot be encoded.
class jsonEncoder : public requestBodyEncoder {
 public:
  base::Result<std::string> Encode(const Body& value) const override;
};

// An object of texts as name=value pairs in form encoding, names sorted. Any other value:
// "serviceapi: xWwwFormUrlEncode: value to encode must be map from string to string".
class xWwwFormUrlEncoder : public requestBodyEncoder {
 public:
  base::Result<std::string> Encode(const Body& value) const override;
};

// Reads the first JSON value of the body into the target; what follows it is left unread. An empty body,
// malformed JSON, a kind mismatch or an absent target is an error with the JSON reader's text.
class jsonDecoder : public responseDecoder {
 public:
  base::Error Decode(std::string_view body, const Target& target) const override;
};

// Stores the whole body in a text or an any-value target; any other target:
// "The result argument must be a pointer to an interface".
class plainTextDecoder : public responseDecoder {
 public:
  base::Error Decode(std::string_view body, const Target& target) const override;
};

// Answer media types whose body is never decoded.
const std::set<std::string, std::less<>>& fileBodyContentTypes();
// Answer media type -> decoder.
const std::map<std::string, const responseDecoder*, std::less<>>& contentDecoders();
// Request media type (verbatim, parameters included) -> encoder.
const std::map<std::string, const requestBodyEncoder*, std::less<>>& contentEncoders();

// The body encoded for the media type. Errors: "Encoder not found for media type %s", or the encoder's
// error wrapped with "Error encoding data for request".
base::Result<std::string> encodeReqBody(const Body& value, const std::string& mediaType);

// Decodes the answer body into the target. Error: "Decoder not found for response content type %s", or
// the decoder's own.
base::Error decodeResp(const Response& resp, const std::string& mediaType, const Target& target);

// "The result argument must be a pointer to an interface"
extern const char* const kErrResultTarget;

}  // namespace kit::apiclient
