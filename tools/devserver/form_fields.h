#pragma once

#include <map>
#include <optional>
#include <string>

namespace fzw::devserver {

// The fields of an application/x-www-form-urlencoded body. Of a name given twice the first
// value counts.
class FormFields {
 public:
  // Throws std::invalid_argument for a malformed percent escape.
  static FormFields parse(const std::string& body);

  bool has(const std::string& name) const { return fields_.count(name) != 0; }
  std::optional<std::string> get(const std::string& name) const;
  std::string getOr(const std::string& name, const std::string& fallback) const;

 private:
  std::map<std::string, std::string> fields_;
};

}  // namespace fzw::devserver
