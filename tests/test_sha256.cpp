/*
 * Checks SHA-256 against fixed digests, against itself with the input cut in different places, and
 * against the sha256sum tool. Most checks go through digestOf, which hashes a whole buffer in one
 * call and returns uppercase hex. The split test instead drives init, update and final by hand, in
 * that order, on one state. Since sha256sum prints lowercase, its digests are raised to uppercase
 * before they are compared.
 */
#include "core/util/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string digestOf(const void* data, size_t len) {
  u8 out[32];
  return hex(sha256(out, data, len), 32);
}

std::string digestOf(const std::string& s) { return digestOf(s.data(), s.size()); }

// The standard fixes the output of mt19937, so a size and a seed are enough to rebuild the same
// bytes anywhere.
std::vector<u8> randomBytes(size_t n, u32 seed) {
  std::mt19937 rng(seed);
  std::vector<u8> v(n);
  for (auto& b : v) b = u8(rng());
  return v;
}

TEST(Sha256, Fips180Examples) {
  struct Case {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
      {"abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmn"
       "opqrstnopqrstu",
       "CF5B16A778AF8380036CE59E7B0492370B249B11E8F07A51AFAC45037AFEE9D1"},
      {std::string(1000000, 'a'),
       "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(digestOf(c.message), c.digest) << c.message.size() << " bytes";
}

// Lengths around the padding boundary: from 56 bytes on the length spills into a second block.
TEST(Sha256, PaddingBoundaries) {
  // Padding adds one marker byte and an 8-byte length. So 55 bytes fill one 64-byte block exactly
  // (55 + 9 = 64) and 56 need two; likewise 119 fit in two blocks and 120 need three.
  struct Case {
    size_t n;
    const char* digest;
  } cases[] = {
      {55, "9F4390F8D30C2DD92EC9F095B65E2B9AE9B0A925A5258E241C9F1E910F734318"},
      {56, "B35439A4AC6F0948B6D6F9E3C6AF0F5F590CE20F1BDE7090EF7970686EC6738A"},
      {63, "7D3E74A05D7DB15BCE4AD9EC0658EA98E3F06EEECF16B4C6FFF2DA457DDC2F34"},
      {64, "FFE054FE7AE0CB6DC65C3AF9B61D5209F439851DB43D0BA5997337DF154668EB"},
      {65, "635361C48BB9EAB14198E76EA8AB7F1A41685D6AD62AA9146D301D4F17EB0AE0"},
      {119, "31EBA51C313A5C08226ADF18D4A359CFDFD8D2E816B13F4AF952F7EA6584DCFB"},
      {120, "2F3D335432C70B580AF0E8E1B3674A7C020D683AA5F73AAAEDFDC55AF904C21C"},
      {128, "6836CF13BAC400E9105071CD6AF47084DFACAD4E5E302C94BFED24E013AFB73E"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(digestOf(std::string(c.n, 'a')), c.digest) << c.n << " bytes";
}

TEST(Sha256, AnySplitGivesTheSameDigest) {
  auto data = randomBytes(300, 7);
  std::string whole = digestOf(data.data(), data.size());
  for (size_t a = 0; a <= data.size(); a += 13) {
    // With a = 13 and b = 42 the parts are 13, 29 and 258 bytes: the first two only fill the
    // buffer, and the third completes a block. Starting at b = a also gives empty middle parts.
    for (size_t b = a; b <= data.size(); b += 29) {
      Sha256 s;
      sha256Init(s);
      sha256Update(s, data.data(), a);
      // An empty update with a null pointer must leave the state unchanged.
      sha256Update(s, nullptr, 0);
      sha256Update(s, data.data() + a, b - a);
      sha256Update(s, data.data() + b, data.size() - b);
      u8 out[32];
      sha256Final(out, s);
      ASSERT_EQ(hex(out, 32), whole) << a << " " << b;
    }
  }
  // Byte by byte.
  Sha256 s;
  sha256Init(s);
  for (u8 b : data) sha256Update(s, &b, 1);
  u8 out[32];
  sha256Final(out, s);
  EXPECT_EQ(hex(out, 32), whole);
}

TEST(Sha256, SelfTestPasses) { EXPECT_EQ(sha256SelfTest(), ""); }

// Random files made at build time, with digests from sha256sum (works under Wine too).
TEST(Sha256, AgreesWithSha256sumOnBuildTimeFiles) {
  // The build supplies this folder as a string macro.
  std::string dir = TQ_SHA256_DATA;
  std::ifstream list(dir + "/digests.txt");
  ASSERT_TRUE(list) << dir;
  std::string line;
  int files = 0;
  while (std::getline(list, line)) {
    std::istringstream in(line);
    std::string digest, name;
    in >> digest >> name;
    // sha256sum marks files read in binary mode with a "*" before the name, which is not part of
    // the name.
    if (!name.empty() && name[0] == '*') name.erase(0, 1);
    std::ifstream f(dir + "/" + name, std::ios::binary);
    ASSERT_TRUE(f) << name;
    std::vector<u8> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (auto& ch : digest) ch = char(toupper(ch));
    EXPECT_EQ(digestOf(data.data(), data.size()), digest) << name;
    files++;
  }
  // An empty or cut-off list would otherwise pass with few or no comparisons.
  EXPECT_GE(files, 20);
}

#ifndef _WIN32
// Fresh random inputs each run, checked by running sha256sum.
TEST(Sha256, AgreesWithSha256sumChild) {
  std::mt19937 rng(std::random_device{}());
  std::vector<size_t> sizes;
  // Every length from 0 to 140 covers the padding edges of the first two blocks; the random sizes
  // after it reach up to 6 MiB.
  for (size_t n = 0; n <= 140; n++) sizes.push_back(n);
  for (int i = 0; i < 40; i++) sizes.push_back(rng() % 70000);
  for (int i = 0; i < 8; i++) sizes.push_back(rng() % (6u << 20));
  sizes.push_back(6u << 20);
  std::string path = (exeDir() / "sha256_child.bin").string();  // this build's own
  u32 seed = rng();
  for (size_t n : sizes) {
    auto data = randomBytes(n, seed++);
    {
      // The inner scope closes the file, so its bytes are written out before sha256sum opens it.
      std::ofstream f(path, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(n));
    }
    std::string cmd = "sha256sum '" + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[65] = {};
    // The digest is the first 64 characters of the output; the file name after it is left unread.
    size_t got = fread(buf, 1, 64, p);
    ASSERT_EQ(pclose(p), 0);
    ASSERT_EQ(got, 64u);
    std::string expect(buf, 64);
    for (auto& ch : expect) ch = char(toupper(ch));
    // The seed has already moved on, so seed - 1 is the one that rebuilds the failing input.
    ASSERT_EQ(digestOf(data.data(), n), expect) << n << " bytes, seed " << seed - 1;
  }
  std::remove(path.c_str());
}
#endif

}  // namespace
