#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace fzw {

// The members of an account server reply that the login states read, taken from the reply's JSON
// text in one pass. Parsing into an order-keeping JSON object would look every member up by a
// linear scan, so a reply of many members would cost quadratic time; here each member is looked
// at once and only the known ones are kept.
//
// A member that appears twice counts with its last value, as in a parsed JSON object. A member
// whose value is an object or an array is kept as an empty one of that kind: the states only need
// to know that it is not text or a number.
class LoginReplyFields {
 public:
  // The reply, or nothing when the text is not exactly one JSON value.
  static std::optional<LoginReplyFields> parse(std::string_view text);

  // False for a reply that is JSON but not an object (an array, a number, null, a text).
  bool isObject() const { return isObject_; }
  // The member's value, or null when the reply has no such member.
  const nlohmann::json* find(const std::string& key) const;

  // The names of the members that are kept.
  static bool isKnownMember(std::string_view key);

 private:
  friend class LoginReplyFieldsReader;
  bool isObject_ = false;
  std::map<std::string, nlohmann::json, std::less<>> members_;
};

}  // namespace fzw
