/*
 * Checks password hashing from the key derivation up to the stored text form. Known PBKDF2 results
 * test the derivation, a form made elsewhere tests the parsing, and fresh hashes test the way from
 * making to verifying. Damaged forms have to be refused without an exception.
 */
#include "KEP_PlatformPassword.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace {

// The derived key is raw bytes, zeros included; hex makes it comparable with the expected text.
std::string Hex(const std::string& S) { return QByteArray::fromStdString(S).toHex().toStdString(); }

TEST(PasswordTest, Pbkdf2MatchesPublishedVectors) {
    // 64 bytes need two SHA-256 blocks of 32, so the joining of blocks is tested too.
    EXPECT_EQ(Hex(Pbkdf2HmacSha256("passwd", "salt", 1, 64)),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    EXPECT_EQ(Hex(Pbkdf2HmacSha256("Password", "NaCl", 80000, 64)),
              "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
              "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
}

// A stored form has four fields split by '$': scheme, iteration count, salt and hash, the last two
// in Base64.
TEST(PasswordTest, VerifiesAFormMadeElsewhere) {
    // Made with Python's hashlib.pbkdf2_hmac("sha256", b"secret123", b"0123456789abcdef", 1000).
    const std::string Stored =
        "pbkdf2-sha256$1000$MDEyMzQ1Njc4OWFiY2RlZg==$Cm4Rd8C7aL1JjoG7FTAttGITBdO/FpN/uRezBYl3h1I=";
    EXPECT_TRUE(VerifyPassword("secret123", Stored));
    EXPECT_FALSE(VerifyPassword("Secret123", Stored));
    EXPECT_FALSE(VerifyPassword("secret12", Stored));
    EXPECT_FALSE(VerifyPassword("", Stored));
}

TEST(PasswordTest, MadeHashesAreSaltedAndVerify) {
    // Password and count are the same in both calls, so only the salt can make the results differ.
    const std::string A = MakePasswordHash("nine char", 500);
    const std::string B = MakePasswordHash("nine char", 500);
    EXPECT_NE(A, B);
    EXPECT_EQ(A.find("nine"), std::string::npos);
    EXPECT_TRUE(VerifyPassword("nine char", A));
    EXPECT_TRUE(VerifyPassword("nine char", B));
    EXPECT_FALSE(VerifyPassword("nine chaR", A));
}

TEST(PasswordTest, MalformedStoredFormsNeverVerify) {
    // The second form equals the password tried, so a plain text comparison would accept it. Most
    // others have one bad field: the scheme, the count (zero, negative, too large), or an empty or
    // non-Base64 part.
    const char* Forms[] = {
        "",
        "secret123",
        "pbkdf2-sha256$1000$MDEyMzQ1Njc4OWFiY2RlZg==",
        "pbkdf2-sha1$1000$MDEyMzQ1Njc4OWFiY2RlZg==$Cm4Rd8C7aL1JjoG7FTAttGITBdO/FpN/uRezBYl3h1I=",
        "pbkdf2-sha256$0$MDEyMzQ1Njc4OWFiY2RlZg==$Cm4Rd8C7aL1JjoG7FTAttGITBdO/FpN/uRezBYl3h1I=",
        "pbkdf2-sha256$-5$MDEyMzQ1Njc4OWFiY2RlZg==$Cm4Rd8C7aL1JjoG7FTAttGITBdO/FpN/uRezBYl3h1I=",
        "pbkdf2-sha256$99999999999$MDEyMzQ1Njc4OWFiY2RlZg==$Cm4Rd8C7aL1JjoG7FTAttGITBdO/FpN/uRezBYl3h1I=",
        "pbkdf2-sha256$1000$$Cm4Rd8C7aL1JjoG7FTAttGITBdO/FpN/uRezBYl3h1I=",
        "pbkdf2-sha256$1000$MDEyMzQ1Njc4OWFiY2RlZg==$",
        "pbkdf2-sha256$1000$M!!!$Cm4Rd8C7aL1JjoG7FTAttGITBdO/FpN/uRezBYl3h1I=",
    };
    for (const char* F : Forms) EXPECT_FALSE(VerifyPassword("secret123", F)) << F;
}

TEST(PasswordTest, ConstantTimeEqualsComparesWholeStrings) {
    EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
    EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
    EXPECT_FALSE(ConstantTimeEquals("abc", "ab"));
    // The lengths are given because a comparison that stopped at the zero byte would see "a" twice
    // and call them equal.
    EXPECT_FALSE(ConstantTimeEquals(std::string("a\0b", 3), std::string("a\0c", 3)));
    EXPECT_TRUE(ConstantTimeEquals("", ""));
}

} // namespace
