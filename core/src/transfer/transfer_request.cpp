/*
 * Turns the page's JSON into a TransferRequest; each end of the transfer goes through
 * Location::from_json, and the fields read with required() must be present.
 */
#include "transfer/transfer_request.h"

namespace pel {

Location Location::from_json(const JsonValue& value) {
  value.expect_object();
  Location location;
  // A "local" location leaves session_id empty, which is what marks it as local; a sessionId given
  // with it is not read.
  if (value.required("kind").as_enum({"local", "sftp"}) == "sftp")
    location.session_id = read_json<std::uint32_t>(value.required("sessionId"));
  return location;
}

TransferRequest TransferRequest::from_json(const JsonValue& value) {
  value.expect_object();
  TransferRequest request;
  request.from = read_json<Location>(value.required("from"));
  request.to = read_json<Location>(value.required("to"));
  request.sources = read_json<std::vector<std::string>>(value.required("sources"));
  request.dest_dir = read_json<std::string>(value.required("destDir"));
  request.mode = value.required("mode").as_enum({"copy", "move"}) == "move" ? TransferMode::move
                                                                            : TransferMode::copy;
  return request;
}

}  // namespace pel
