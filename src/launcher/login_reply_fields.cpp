/*
 * Picks the known members out of an account server reply while its JSON streams past, without
 * building a document. parse() runs a reader over the text; the reader counts nesting depth,
 * remembers a known top-level key and stores the value that follows it in the reply, where find()
 * looks it up.
 */
#include "launcher/login_reply_fields.h"

#include <cstdint>
#include <utility>

namespace fzw {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kKnownMembers[] = {"success",       "cookie", "gameserver", "banner",
                                              "responseToken", "eta",    "queueToken"};

}  // namespace

// Reads the top-level members of one JSON value, skipping everything nested below them.
class LoginReplyFieldsReader : public nlohmann::json_sax<Json> {
 public:
  explicit LoginReplyFieldsReader(LoginReplyFields& reply) : reply_(reply) {}

  bool null() override { return keep(Json()); }
  bool boolean(bool value) override { return keep(Json(value)); }
  bool number_integer(number_integer_t value) override { return keep(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return keep(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return keep(Json(value)); }
  bool string(string_t& value) override { return keep(Json(std::move(value))); }
  bool binary(binary_t&) override { return keep(Json()); }

  // keep() runs before the depth grows, so the object is judged as a value of its parent. In
  // {"eta":{"cookie":"x"}} eta is stored as an empty object at depth 1, and the inner cookie, met
  // at depth 2, is ignored.
  bool start_object(std::size_t) override {
    if (depth_ == 0) reply_.isObject_ = true;
    keep(Json::object());
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    keep(Json::array());
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 1)
      pending_ = LoginReplyFields::isKnownMember(name) ? std::optional(name) : std::nullopt;
    return true;
  }
  // Returning false makes sax_parse fail, so parse() drops whatever was already stored.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // A value right inside the top-level object, under a known name, is kept; a later one of the
  // same name replaces it.
  bool keep(Json value) {
    if (depth_ != 1 || !pending_) return true;
    reply_.members_[std::move(*pending_)] = std::move(value);
    // Moving the text out leaves the optional engaged, so it has to be emptied explicitly.
    pending_.reset();
    return true;
  }

  LoginReplyFields& reply_;
  std::size_t depth_ = 0;
  std::optional<std::string> pending_;
};

std::optional<LoginReplyFields> LoginReplyFields::parse(std::string_view text) {
  LoginReplyFields reply;
  LoginReplyFieldsReader reader(reply);
  if (!Json::sax_parse(text, &reader)) return std::nullopt;
  return reply;
}

// The pointer leads into members_ and is good only as long as this object lives.
const Json* LoginReplyFields::find(const std::string& key) const {
  const auto found = members_.find(key);
  return found == members_.end() ? nullptr : &found->second;
}

bool LoginReplyFields::isKnownMember(std::string_view key) {
  for (std::string_view known : kKnownMembers) {
    if (key == known) return true;
  }
  return false;
}

}  // namespace fzw
