#pragma once

#include "core/settings.h"

namespace fzw {

// One HTTPS exchange with the account server: one form POST and its reply.
class LoginConnection {
 public:
  explicit LoginConnection(HostPort server);
  ~LoginConnection();
  void close();

 private:
  HostPort server_;
  bool open_ = true;
};

}  // namespace fzw
