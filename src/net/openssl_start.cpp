/*
 * Initialises OpenSSL with configuration loading switched off; 1 means success.
 */
#include "net/openssl_start.h"

#include <openssl/crypto.h>

namespace fzw {

bool startOpenSslWithoutConfiguration() {
  return OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
}

}  // namespace fzw
