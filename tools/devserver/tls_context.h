#pragma once

#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace fzw::devserver {

// Puts a server certificate and its private key, both PEM text, into a TLS context (TLS 1.2 or
// newer), straight from memory so the key never lies in a file. Returns false when they do not
// load or do not belong together.
bool configureServerTls(SSL_CTX& context, const std::string& certificatePem,
                        const std::string& keyPem);

}  // namespace fzw::devserver
