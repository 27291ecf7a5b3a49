#pragma once

namespace fzw {

// Starts OpenSSL so that it never reads a configuration file: neither the one in its compiled-in
// folder (on Windows a path of the machine that built it, which on a player's drive any local
// user may create) nor one named by OPENSSL_CONF, so that no configuration can make the process
// load a provider or engine module. Later initialisations that ask for the configuration, such
// as libcurl's with OpenSSL, find it settled. Call it first in main, before anything touches
// OpenSSL. Returns false when OpenSSL could not be initialised.
bool startOpenSslWithoutConfiguration();

}  // namespace fzw
