// The result viewer's password, kept only as a salted, slow hash.
//
// Stored form (one line of text): "pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>",
// PBKDF2 with HMAC-SHA-256 (RFC 8018), a 32-byte derived key. The same form can be made with
// Python: hashlib.pbkdf2_hmac("sha256", password, salt, iterations).
//
// VerifyPassword derives the key from the candidate with the stored salt and iteration count and
// compares in constant time. A malformed stored form, fewer than 1 or more than 10,000,000
// iterations, or an empty salt never verifies. An empty stored form never verifies.
//
// Thread: any. Cost: proportional to the iteration count (about 0.1 to 0.5 s at 200,000).
#pragma once

#include <string>

inline constexpr int DefaultPasswordIterations = 200000;

// PBKDF2-HMAC-SHA256 of Password with Salt, KeyLength bytes.
std::string Pbkdf2HmacSha256(const std::string& Password, const std::string& Salt, int Iterations,
                             std::size_t KeyLength);

// A new stored form with a random 16-byte salt.
std::string MakePasswordHash(const std::string& Password, int Iterations = DefaultPasswordIterations);

bool VerifyPassword(const std::string& Candidate, const std::string& StoredHash);

// Equal length and content, in time that depends only on the lengths.
bool ConstantTimeEquals(const std::string& A, const std::string& B);
