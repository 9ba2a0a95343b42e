#include "identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "test_support.h"

using testing_support::TempFolder;

TEST(Identity, DigestsMatchTheStandardVectors) {
  EXPECT_EQ(identity::toHex(identity::sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(identity::toHex(identity::sha256(std::string(1000, 'a'))),
            "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
  // RFC 4231, cases 2 and 6 (a key longer than the block).
  EXPECT_EQ(identity::toHex(identity::hmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(
      identity::toHex(identity::hmacSha256(
          std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
      "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Identity, ChallengesAreBoundedHex) {
  struct Case {
    std::string challenge;
    bool valid;
  } cases[] = {
      {std::string(32, 'a'), true},
      {std::string(128, 'F'), true},
      {std::string(31, 'a'), false},
      {std::string(129, 'a'), false},
      {std::string(40, 'g'), false},
      {std::string(32, 'a') + "\r\nX: y", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(identity::validChallenge(c.challenge), c.valid) << c.challenge;
}

TEST(Identity, AProofVerifiesOnlyWithTheSameTokenAndChallenge) {
  std::string challenge = identity::randomHex(32);
  ASSERT_EQ(challenge.size(), 64u);
  EXPECT_NE(challenge, identity::randomHex(32));
  std::string proof = identity::proofFor("token-a", challenge);
  EXPECT_TRUE(identity::sameProof(proof, identity::proofFor("token-a", challenge)));
  EXPECT_FALSE(identity::sameProof(proof, identity::proofFor("token-b", challenge)));
  EXPECT_FALSE(identity::sameProof(proof, identity::proofFor("token-a", identity::randomHex(32))));
  EXPECT_FALSE(identity::sameProof("", ""));
}

TEST(Identity, TheTokenFileIsPrivateAndReadBack) {
  TempFolder folder;
  std::string token = identity::publishToken(folder.path());
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(identity::readToken(folder.path()), token);
  struct stat info;
  ASSERT_EQ(stat(identity::tokenPath(folder.path()).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A second publication replaces the first whole.
  std::string next = identity::publishToken(folder.path());
  EXPECT_NE(next, token);
  EXPECT_EQ(identity::readToken(folder.path()), next);
}

TEST(Identity, ATokenOthersCouldReadOrWriteIsNoToken) {
  TempFolder folder;
  std::string path = identity::tokenPath(folder.path());
  EXPECT_EQ(identity::readToken(folder.path()), "");  // none yet
  std::ofstream(path) << std::string(64, 'a');
  chmod(path.c_str(), 0644);
  EXPECT_EQ(identity::readToken(folder.path()), "");
  chmod(path.c_str(), 0600);
  EXPECT_EQ(identity::readToken(folder.path()), std::string(64, 'a'));
  std::ofstream(path) << "short";
  EXPECT_EQ(identity::readToken(folder.path()), "");
  // A link planted in place of the file is not followed.
  std::string elsewhere = folder.path() + "/elsewhere";
  std::ofstream(elsewhere) << std::string(64, 'b');
  chmod(elsewhere.c_str(), 0600);
  unlink(path.c_str());
  ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
  EXPECT_EQ(identity::readToken(folder.path()), "");
}
