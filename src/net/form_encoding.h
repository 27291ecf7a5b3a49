#pragma once

#include <string>
#include <utility>
#include <vector>

namespace fzw {

// Name and value pairs of a form, in the order they are sent.
using FormFields = std::vector<std::pair<std::string, std::string>>;

// A character that an address never needs to percent-encode (RFC 3986 "unreserved"): ASCII
// letters, digits and "-._~".
bool isUnreservedCharacter(unsigned char c);

// One name or value of an application/x-www-form-urlencoded body: ASCII letters, digits and
// "_.-~" stay, a space becomes "+", every other byte becomes "%" and two upper-case hex digits.
std::string formEncodeComponent(const std::string& text);

// The whole body: "name=value" pairs joined by "&", in the given order.
std::string formEncode(const FormFields& fields);

}  // namespace fzw
