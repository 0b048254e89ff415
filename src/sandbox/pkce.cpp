/*
 * Checks the form of PKCE verifiers and challenges and computes the S256 challenge of a verifier.
 * The challenge is a SHA-256 digest through OpenSSL's EVP_Digest, then base64url-encoded by hand,
 * without padding.
 */
#include "pkce.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace sandbox::pkce {

bool isWellFormed(std::string_view text) {
    if (text.size() < 43 || text.size() > 128)
        return false;
    for (const char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (!unreserved)
            return false;
    }
    return true;
}

std::string s256Challenge(std::string_view verifier) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(verifier.data(), verifier.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    // Each digest byte goes into a bit buffer, and a character comes out for every six bits held.
    // Older bits shift off the top of the unsigned buffer, which does no harm because each
    // character masks only six bits.
    for (unsigned int i = 0; i < size; ++i) {
        bits = (bits << 8) | digest[i];
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += alphabet[(bits >> count) & 0x3F];
        }
    }
    // A 32-byte digest is 256 bits: 42 full characters use 252 of them, and the last 4 bits are
    // padded with zeros on the right to make the 43rd character.
    if (count > 0)
        out += alphabet[(bits << (6 - count)) & 0x3F];
    return out;
}

} // namespace sandbox::pkce
