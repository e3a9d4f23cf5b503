/*
 * Derives, creates and checks salted password hashes. MakePasswordHash and VerifyPassword both go
 * through Pbkdf2HmacSha256, so a stored text verifies only if its salt, iteration count and key
 * length lead to the same bytes again. No state is kept between calls.
 */
#include "KEP_PlatformPassword.h"

#include <QByteArray>
#include <QList>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace {
// Bounds how long a stored text can make one check run.
constexpr int MaxIterations = 10000000;
}

std::string Pbkdf2HmacSha256(const std::string& Password, const std::string& Salt, int Iterations,
                             std::size_t KeyLength) {
    const QByteArray Key = QByteArray::fromStdString(Password);
    // Keyed once; reset clears only the message, so the key serves every round.
    QMessageAuthenticationCode Mac(QCryptographicHash::Sha256, Key);
    std::string Result;
    // Each block adds 32 bytes and blocks count from 1. A KeyLength of 40 takes two blocks, 64
    // bytes, cut to 40 at the end.
    for (quint32 Block = 1; Result.size() < KeyLength; ++Block) {
        QByteArray Input = QByteArray::fromStdString(Salt);
        // The block number follows the salt with its highest byte first, so block 1 appends 00 00
        // 00 01.
        Input.append(static_cast<char>((Block >> 24) & 0xFF));
        Input.append(static_cast<char>((Block >> 16) & 0xFF));
        Input.append(static_cast<char>((Block >> 8) & 0xFF));
        Input.append(static_cast<char>(Block & 0xFF));
        Mac.reset();
        Mac.addData(Input);
        QByteArray U = Mac.result();
        QByteArray T = U;
        // Starts at 1 because the first round is already in T; each further round hashes the
        // previous result and is XORed in.
        for (int i = 1; i < Iterations; ++i) {
            Mac.reset();
            Mac.addData(U);
            U = Mac.result();
            for (qsizetype j = 0; j < T.size(); ++j) T[j] = static_cast<char>(T[j] ^ U[j]);
        }
        Result.append(T.constData(), static_cast<std::size_t>(T.size()));
    }
    Result.resize(KeyLength);
    return Result;
}

std::string MakePasswordHash(const std::string& Password, int Iterations) {
    QByteArray Salt(16, '\0');
    for (auto& C : Salt) C = static_cast<char>(QRandomGenerator::system()->generate() & 0xFF);
    const std::string Hash = Pbkdf2HmacSha256(Password, Salt.toStdString(), Iterations, 32);
    return "pbkdf2-sha256$" + std::to_string(Iterations) + "$" + Salt.toBase64().toStdString() + "$" +
           QByteArray::fromStdString(Hash).toBase64().toStdString();
}

bool ConstantTimeEquals(const std::string& A, const std::string& B) {
    if (A.size() != B.size()) return false;
    unsigned char Diff = 0;
    // Differences are gathered without leaving early, so the time does not show where the first
    // one lies.
    for (std::size_t i = 0; i < A.size(); ++i) Diff |= static_cast<unsigned char>(A[i] ^ B[i]);
    return Diff == 0;
}

bool VerifyPassword(const std::string& Candidate, const std::string& StoredHash) {
    // The dollar sign is not a base64 character, so it cannot split the salt or the hash.
    const QList<QByteArray> Parts = QByteArray::fromStdString(StoredHash).trimmed().split('$');
    if (Parts.size() != 4 || Parts[0] != "pbkdf2-sha256") return false;
    bool Ok = false;
    const int Iterations = Parts[1].toInt(&Ok);
    if (!Ok || Iterations < 1 || Iterations > MaxIterations) return false;
    const auto Strict = QByteArray::AbortOnBase64DecodingErrors;
    const auto Salt = QByteArray::fromBase64Encoding(Parts[2], Strict);
    const auto Hash = QByteArray::fromBase64Encoding(Parts[3], Strict);
    // Strict decoding rejects stray characters; 64 bytes limit the derivation to two blocks.
    if (!Salt || !Hash || Salt.decoded.isEmpty() || Hash.decoded.isEmpty() || Hash.decoded.size() > 64)
        return false;
    const std::string Expected = Hash.decoded.toStdString();
    const std::string Derived =
        Pbkdf2HmacSha256(Candidate, Salt.decoded.toStdString(), Iterations, Expected.size());
    return ConstantTimeEquals(Derived, Expected);
}
