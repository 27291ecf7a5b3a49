/*
 * Parses the dsa_pub.pem of the source tree with OpenSSL, so that a damaged key, one of another
 * type or a private key put there by mistake fails the tests.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace fzw {
namespace {

TEST(ShippedPublicKey, IsADsaPublicKeyInPem) {
  const std::string pem =
      test::readFile(std::filesystem::path(FZW_SOURCE_DIR) / "resources" / "dsa_pub.pem");
  // The BIO reads the bytes of pem in place, so pem has to outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_base_id(key.get()), EVP_PKEY_DSA);
  EXPECT_EQ(pem.find("PRIVATE"), std::string::npos);
}

}  // namespace
}  // namespace fzw
