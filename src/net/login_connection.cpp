#include "net/login_connection.h"

namespace fzw {

LoginConnection::LoginConnection(HostPort server) : server_(std::move(server)) {}
LoginConnection::~LoginConnection() { close(); }
void LoginConnection::close() { open_ = false; }

}  // namespace fzw
