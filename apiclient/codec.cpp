// The four encoders and decoders and the three media-type tables.
#include "apiclient/codec.h"

#include <cmath>
#include <sstream>

#include "apiclient/url.h"
#include "base/json.h"

namespace kit::apiclient {

// Turns request values into body text and answer bodies into values, with the coder picked by
// media type. encodeReqBody and decodeResp look the type up in a table and call the coder found
// there through its base class. Failures come back as error values, and a parse exception from
// nlohmann is caught and turned into one as well.
const char* const kErrResultTarget = "The result argument must be a pointer to an interface";

namespace {

// The first number of `v` that has no JSON form, as the JSON writer names it.
const char* nonFinite(const nlohmann::json& v) {
  // Only floating-point numbers can be NaN or infinite, so integers fall through to the final
  // nullptr.
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
    return nullptr;
  }
  if (v.is_structured()) {
    // Depth first, stopping at the first hit: for {"a": [1, NaN], "b": Inf} the result is "NaN".
    // For an object the loop visits the member values, not the names.
    for (const auto& e : v) {
      if (const char* bad = nonFinite(e)) return bad;
    }
  }
  return nullptr;
}

// A nlohmann exception's text without its bracketed id.
std::string readerText(const std::exception& e) {
  std::string what = e.what();
  if (!what.empty() && what[0] == '[') {
    if (auto close = what.find("] "); close != std::string::npos) what.erase(0, close + 2);
  }
  return "json: " + what;
}

}  // namespace

base::Result<std::string> jsonEncoder::Encode(const Body& value) const {
  const auto* v = std::get_if<nlohmann::json>(&value);
  if (!v) return base::Error::New(base::ErrorCode::kInvalid, "json: unsupported type: byte stream");
  // Checked over the whole tree before any text is written, because JSON has no form for these
  // numbers.
  if (const char* bad = nonFinite(*v))
    return base::Errorf(base::ErrorCode::kInvalid, "json: unsupported value: {}", bad);
  return base::encodeJSONValue(*v) + "\n";
}

base::Result<std::string> xWwwFormUrlEncoder::Encode(const Body& value) const {
  static const char* const kWrongValue =
      "serviceapi: xWwwFormUrlEncode: value to encode must be map from string to string";
  const auto* v = std::get_if<nlohmann::json>(&value);
  if (!v || !v->is_object()) return base::Error::New(base::ErrorCode::kInvalid, kWrongValue);
  QueryPairs pairs;
  for (const auto& [name, text] : v->items()) {
    // Nothing is converted to text: {"n": 1} is refused, while {"n": "1"} gives one pair. One
    // wrong member fails the whole body.
    if (!text.is_string()) return base::Error::New(base::ErrorCode::kInvalid, kWrongValue);
    pairs.emplace_back(name, text.get<std::string>());
  }
  return EncodeForm(std::move(pairs));
}

base::Error jsonDecoder::Decode(std::string_view body, const Target& target) const {
  // A typed target takes precedence: when it is set, target.any is not looked at.
  if (target.type) return base::decodeJSONPrefix(body, *target.type, target.value);
  if (!target.any) return base::Error::New(base::ErrorCode::kInvalid, "json: no target to decode into");
  try {
    std::istringstream in{std::string(body)};
    // Parsed into a local first, so a parse error leaves *target.any as it was.
    nlohmann::json v;
    in >> v;  // reads one value and leaves the rest
    *target.any = std::move(v);
  } catch (const nlohmann::json::exception& e) {
    return base::Error::New(base::ErrorCode::kDecode, readerText(e));
  }
  return {};
}

base::Error plainTextDecoder::Decode(std::string_view body, const Target& target) const {
  // Unlike in jsonDecoder, a type that is not a string does not end the choice here: target.any is
  // still tried.
  if (target.type && target.type->kind == base::Kind::kString) {
    *static_cast<std::string*>(target.value) = std::string(body);
  } else if (target.any) {
    *target.any = std::string(body);
  } else {
    return base::Error::New(base::ErrorCode::kInvalid, kErrResultTarget);
  }
  return {};
}

const std::set<std::string, std::less<>>& fileBodyContentTypes() {
  static const std::set<std::string, std::less<>> kTypes = {"application/zip", "application/octet-stream"};
  return kTypes;
}

const std::map<std::string, const responseDecoder*, std::less<>>& contentDecoders() {
  // The coders are declared before the table that holds their addresses. Statics are destroyed in
  // reverse order, so the table never outlives them.
  static const jsonDecoder kJSONDecoder;
  static const plainTextDecoder kTextDecoder;
  static const std::map<std::string, const responseDecoder*, std::less<>> kTable = {
      {"application/json", &kJSONDecoder},
      {"application/vnd.api+json", &kJSONDecoder},
      {"application/problem+json", &kJSONDecoder},
      {"application/vnd.github+json", &kJSONDecoder},
      {"text/plain", &kTextDecoder},
  };
  return kTable;
}

const std::map<std::string, const requestBodyEncoder*, std::less<>>& contentEncoders() {
  static const jsonEncoder kJSONEncoder;
  static const xWwwFormUrlEncoder kFormEncoder;
  // Keys are compared character by character, so the charset form needs its own entry, and
  // "application/json;charset=utf-8" without the space would not match.
  static const std::map<std::string, const requestBodyEncoder*, std::less<>> kTable = {
      {"application/json", &kJSONEncoder},
      {"application/json; charset=utf-8", &kJSONEncoder},
      {"application/x-www-form-urlencoded", &kFormEncoder},
  };
  return kTable;
}

base::Result<std::string> encodeReqBody(const Body& value, const std::string& mediaType) {
  const auto& table = contentEncoders();
  auto it = table.find(mediaType);
  if (it == table.end())
    return base::Errorf(base::ErrorCode::kInvalid, "Encoder not found for media type {}", mediaType);
  auto bytes = it->second->Encode(value);
  if (!bytes.ok()) return base::Error::Wrap("Error encoding data for request", bytes.error());
  return bytes;
}

base::Error decodeResp(const Response& resp, const std::string& mediaType, const Target& target) {
  const auto& table = contentDecoders();
  // The table has no keys with parameters, so the caller must pass the bare type:
  // "application/json" is found, "application/json; charset=utf-8" is not.
  auto it = table.find(mediaType);
  if (it == table.end())
    return base::Errorf(base::ErrorCode::kDecode, "Decoder not found for response content type {}",
                        mediaType);
  return it->second->Decode(resp.Body, target);
}

}  // namespace kit::apiclient
