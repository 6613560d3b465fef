// What a caller of the API client fills for each request (RequestMeta) and the decoding targets it
// names for the answer (Target). Used by DoReq's callers (the GitHub service calls) and by DoReq.
// A RequestMeta is a plain value (its byte-stream body shared); a Target only points at the caller's
// object, which must live until DoReq returns. One thread at a time, like the objects they describe.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "apiclient/http.h"
#include "base/record.h"

namespace kit::apiclient {

// A request body before encoding: a JSON value (usually an object from member name to value) that the
// encoder of the media type turns into bytes, or a byte stream sent as it is under DisableEncoding.
using Body = std::variant<nlohmann::json, std::shared_ptr<BodyStream>>;

struct RequestMeta {
  std::string Description;  // used only in encoding and decoding error texts
  std::string Method;
  std::string Path;  // relative to the base URL; may carry its own query
  std::map<std::string, std::string> Headers;
  std::string MediaType;  // the body's media type: the Content-Type and the key of the encoder
  std::vector<std::string> AcceptContentTypes;  // one Accept value each, in order
  // A value is a text or a list of texts; any other value is left out.
  std::map<std::string, nlohmann::json> QueryParams;
  std::optional<Body> BodyContent;
  bool DisableEncoding = false;  // send BodyContent (a byte stream) unchanged
  // A request that creates or changes something: sent once whatever the retry policy says, on a fresh
  // connection (HTTPRequest::FreshConnection), and no sooner than the client's writeSpacing after the
  // answer to its previous write. A write whose answer is lost may have been carried out: it is never
  // sent again blindly.
  bool Write = false;
};

// Where an answer body is decoded to: a declared record, list, map or text (through its runtime type),
// a nlohmann::json holding any value, or nothing. Made implicitly from a pointer; a null pointer or
// nullptr is the absent target.
struct Target {
  Target() = default;
  Target(std::nullptr_t) {}
  template <typename T>
  Target(T* p) {
    if (!p) return;
    if constexpr (std::is_same_v<T, nlohmann::json>) {
      any = p;
    } else {
      type = &base::typeOf<T>();
      value = p;
    }
  }

  bool absent() const { return !value && !any; }

  const base::TypeInfo* type = nullptr;  // with `value`: a typed target
  void* value = nullptr;
  nlohmann::json* any = nullptr;  // an any-value holder
};

}  // namespace kit::apiclient
