/*
 * Reads the content service's JSON replies to artifact calls and writes the request bodies. The
 * readers share one path: ParseObject checks size, depth and form, Field picks out a string, and
 * RequiredUrl demands an http or https prefix. A fault is thrown as std::runtime_error with the
 * reply's name in front.
 */
#include "devconsole/artifact_replies.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/engine/scene/detail/json_depth.h"

namespace corvend::devconsole {

namespace {

using Json = nlohmann::ordered_json;
constexpr std::size_t kMaxReplyDepth = 16;

// The order matters: length is checked before the text is scanned, and nesting before it is
// parsed, so an oversized or very deep reply does not reach the parser.
Json ParseObject(std::string_view json, const char* reply) {
  if (json.size() > kMaxReplyBytes)
    throw std::runtime_error(std::string(reply) + ": the reply is longer than " + std::to_string(kMaxReplyBytes) +
                             " bytes");
  if (engine::detail::JsonNestingDepth(json) > kMaxReplyDepth)
    throw std::runtime_error(std::string(reply) + ": the reply nests too deeply");
  // Without exceptions a syntax error gives a discarded value, which becomes the runtime_error
  // below.
  Json doc = Json::parse(json.begin(), json.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) throw std::runtime_error(std::string(reply) + ": the reply is not JSON");
  if (!doc.is_object()) throw std::runtime_error(std::string(reply) + ": the reply is not a JSON object");
  return doc;
}

// A string field; "" when absent or null, an error for another type.
std::string Field(const Json& doc, const char* name, const char* reply) {
  const auto it = doc.find(name);
  if (it == doc.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::runtime_error(std::string(reply) + ": \"" + name + "\" is not a string");
  return it->get<std::string>();
}

std::string RequiredUrl(const Json& doc, const char* reply) {
  // Field gives "" for an absent or null url, so one test covers these and an empty string.
  std::string url = Field(doc, "url", reply);
  if (url.empty()) throw std::runtime_error(std::string(reply) + ": the reply has no \"url\"");
  // rfind with position 0 can match only at the start, so this is a prefix test; it is
  // case-sensitive.
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
    throw std::runtime_error(std::string(reply) + ": \"url\" is not an http or https address");
  return url;
}

SignedUrlReply ReadSigned(std::string_view json, const char* reply) {
  const Json doc = ParseObject(json, reply);
  SignedUrlReply r;
  r.id = Field(doc, "id", reply);
  r.url = RequiredUrl(doc, reply);
  return r;
}

}  // namespace

SignedUrlReply ReadSignedUrlResponse(std::string_view json) { return ReadSigned(json, "SignedUrlResponse"); }
SignedUrlReply ReadPostArtifactResponse(std::string_view json) { return ReadSigned(json, "PostArtifactResponse"); }

std::string ReadArtifactDownloadResponse(std::string_view json) {
  return RequiredUrl(ParseObject(json, "ArtifactDownloadResponse"), "ArtifactDownloadResponse");
}

std::string WriteProfileSignedUrlRequest(const std::string& fileName, std::int64_t contentLength) {
  Json body;
  body["type"] = "MICRO_PROFILE";
  body["name"] = fileName;
  body["note"] = "";
  body["contentType"] = "application/octet-stream";
  body["contentLength"] = contentLength;
  // The file name may hold bytes that are not UTF-8; dump would throw on them by default, and
  // `replace` writes U+FFFD instead.
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string WriteLogArchiveRequest(std::int64_t contentLength) {
  Json body;
  body["type"] = "CLIENT_DEBUG_ARCHIVE";
  body["name"] = "PlayerLogs.zip";
  body["contentType"] = "application/zip";
  body["contentLength"] = contentLength;
  return body.dump();
}

}  // namespace corvend::devconsole
