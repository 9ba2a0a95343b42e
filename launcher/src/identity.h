// Proof that the launcher answering the fixed port is this user's own.
//
// Another local account can hold 127.0.0.1:47831 and answer "/ping" like the launcher; a
// second start that handed its window to it would give the impostor the app's origin, the
// user's browser profile and sealed secret. So the launcher that owns the fixed port keeps a
// random token in a file only its user can read (in the data folder) and answers a fresh
// challenge with a keyed digest of it; a second start verifies that answer with the same
// file before it hands off.
#pragma once

#include <string>

namespace identity {

// Header names of the exchange on "/ping".
constexpr const char* challengeHeader = "X-Challenge";
constexpr const char* proofHeader = "X-Proof";

// SHA-256 and HMAC-SHA-256 (raw 32-byte results). Written here because the Windows build
// links no cryptographic library.
std::string sha256(const std::string& bytes);
std::string hmacSha256(const std::string& key, const std::string& message);

// Lower-case hexadecimal of bytes.
std::string toHex(const std::string& bytes);

// n random bytes from the system's generator, as 2n hexadecimal digits; "" on failure.
std::string randomHex(size_t n);

// A challenge the launcher agrees to answer: 32 to 128 hexadecimal digits, nothing else
// (a header value from anyone; it never reaches a digest unchecked).
bool validChallenge(const std::string& challenge);

// The answer to a challenge: hex HMAC-SHA-256 keyed with the token.
std::string proofFor(const std::string& token, const std::string& challenge);

// Constant-time comparison of two proofs.
bool sameProof(const std::string& a, const std::string& b);

// Where the token lives: <data folder>/instance.key.
std::string tokenPath(const std::string& dataFolder);

// Makes a fresh token and writes it readable by this user only. Returns the token, or ""
// when it could not be written (the second start then cannot verify and starts apart).
std::string publishToken(const std::string& dataFolder);

// The published token, or "" when there is none or it cannot be read.
std::string readToken(const std::string& dataFolder);

}  // namespace identity
