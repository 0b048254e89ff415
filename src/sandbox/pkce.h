#pragma once

#include <string>
#include <string_view>

namespace sandbox::pkce {

/// True for a PKCE code verifier or S256 challenge as published: 43 to 128 characters of
/// A-Z a-z 0-9 - . _ ~.
bool isWellFormed(std::string_view text);

/// The S256 challenge of a verifier: SHA-256 of its bytes, base64url without padding.
std::string s256Challenge(std::string_view verifier);

} // namespace sandbox::pkce
