// The product digest: its fixed values, one pass against pieces, the file and validation forms,
// the replaceable slots, the text form, and read errors that must fail.
#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "fail_read.h"
#include "md5lib.h"
#include "scratch_dir.h"

namespace {

struct DigestCase {
    std::string input;   // bytes digested
    std::string hex;     // expected digest, lower case
};

const DigestCase kDigestCases[] = {
    {"", "e4c23762ed2823a27e62a64b95c024e7"},
    {"abc", "7999dc75e8da648c6727e137c5b77803"},
    {"123456789", "52639033f95643e32ddbf2e22971f2da"},
};

const unsigned char* Bytes(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

std::string Hex(const unsigned char* digest)
{
    char text[33];
    EXPECT_EQ(1, StringifyMD5(digest, text, sizeof(text)));
    std::string s(text);
    for (char& c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string PatternBytes(size_t nLen)
{
    std::string s(nLen, '\0');
    for (size_t i = 0; i < nLen; ++i)
        s[i] = static_cast<char>((i * 13 + i / 251) & 0xFF);
    return s;
}

// Digest through Init, Update over pieces of the given size, Final.
std::string DigestInPieces(const std::string& data, size_t nPiece)
{
    CMd5 md5;
    tagCONTEXT_MD5 ctx = {};
    EXPECT_EQ(1, md5.InitMD5(&ctx));
    for (size_t i = 0; i < data.size(); i += nPiece) {
        size_t n = std::min(nPiece, data.size() - i);
        EXPECT_EQ(1, md5.UpdateMD5(&ctx, Bytes(data) + i, n));
    }
    EXPECT_EQ(1, md5.FinalMD5(&ctx));
    return Hex(ctx.byDigest);
}

TEST(Md5Digest, fixed_values_from_buffer_and_file)
{
    ScratchDir dir;
    CMd5 md5;
    for (const DigestCase& c : kDigestCases) {
        unsigned char digest[16] = {};
        std::string data = c.input.empty() ? std::string("x") : c.input;
        EXPECT_EQ(1, md5.CalculateMD5(Bytes(data), c.input.size(), digest)) << c.hex;
        EXPECT_EQ(c.hex, Hex(digest));
        std::string path = dir.File("in");
        WriteWholeFile(path, c.input);
        unsigned char fromFile[16] = {};
        EXPECT_TRUE(GetMD5(path.c_str(), fromFile));
        EXPECT_EQ(c.hex, Hex(fromFile));
    }
}

TEST(Md5Digest, pieces_of_any_size_give_the_one_pass_digest)
{
    // Lengths around the padding boundary (55/56/63/64) and several 1024-byte pieces.
    for (size_t nLen : {size_t(55), size_t(56), size_t(63), size_t(64), size_t(119), size_t(120),
                        size_t(1024), size_t(5000)}) {
        std::string data = PatternBytes(nLen);
        std::string oneShot = DigestInPieces(data, data.size());
        EXPECT_EQ(oneShot, DigestInPieces(data, 1024)) << nLen;
        EXPECT_EQ(oneShot, DigestInPieces(data, 1)) << nLen;
        EXPECT_EQ(oneShot, DigestInPieces(data, 63)) << nLen;
    }
}

TEST(Md5Digest, file_form_equals_buffer_form_across_piece_boundaries)
{
    ScratchDir dir;
    CMd5 md5;
    for (size_t nLen : {size_t(1023), size_t(1024), size_t(1025), size_t(65535), size_t(65536), size_t(65537),
                        size_t(131071), size_t(131072), size_t(131073), size_t(200000)}) {
        std::string data = PatternBytes(nLen);
        std::string path = dir.File("in");
        WriteWholeFile(path, data);
        unsigned char fromBuffer[16], fromFile[16];
        ASSERT_EQ(1, md5.CalculateMD5(Bytes(data), data.size(), fromBuffer));
        ASSERT_EQ(1, md5.CalculateMD5(path.c_str(), fromFile));
        EXPECT_EQ(Hex(fromBuffer), Hex(fromFile)) << nLen;
    }
}

TEST(Md5Digest, bit_counts_and_state_after_final)
{
    CMd5 md5;
    tagCONTEXT_MD5 ctx = {};
    ASSERT_EQ(1, md5.InitMD5(&ctx));
    EXPECT_EQ(0x67452301ul, ctx.ulState[0]);
    EXPECT_EQ(0x10325476ul, ctx.ulState[3]);
    std::string data = PatternBytes(100);
    ASSERT_EQ(1, md5.UpdateMD5(&ctx, Bytes(data), data.size()));
    EXPECT_EQ(800ul, ctx.ulBitCount[0]);
    EXPECT_EQ(0ul, ctx.ulBitCount[1]);
    ASSERT_EQ(1, md5.UpdateMD5(&ctx, Bytes(data), 0));
    EXPECT_EQ(800ul, ctx.ulBitCount[0]) << "an empty piece changes nothing";
}

TEST(Md5Digest, read_error_and_missing_file_fail)
{
    ScratchDir dir;
    CMd5 md5;
    unsigned char digest[16] = {0xAA};
    EXPECT_EQ(0, md5.CalculateMD5(dir.Path().c_str(), digest)) << "reading a directory fails";
    EXPECT_FALSE(GetMD5(dir.Path().c_str(), digest));
    EXPECT_FALSE(GetMD5(dir.File("absent").c_str(), digest));
    EXPECT_EQ(0xAA, digest[0]);
}

TEST(Md5Digest, read_error_after_some_pieces_fails)
{
    ScratchDir dir;
    std::string path = dir.File("data");
    WriteWholeFile(path, PatternBytes(200000)); // more than two pieces
    unsigned char digest[16] = {0xAA};
    {
        FailReadScope failThird(3);
        EXPECT_FALSE(GetMD5(path.c_str(), digest));
    }
    EXPECT_EQ(0xAA, digest[0]);
    EXPECT_TRUE(GetMD5(path.c_str(), digest));
}

TEST(Md5Digest, null_pointers_are_refused)
{
    CMd5 md5;
    unsigned char digest[16] = {};
    tagCONTEXT_MD5 ctx = {};
    unsigned long words[16] = {}, state[4] = {};
    EXPECT_EQ(0, md5.CalculateMD5(static_cast<const unsigned char*>(nullptr), 0, digest));
    EXPECT_EQ(0, md5.CalculateMD5(Bytes("abc"), 3, nullptr));
    EXPECT_EQ(0, md5.CalculateMD5(static_cast<const char*>(nullptr), digest));
    EXPECT_EQ(0, md5.InitMD5(nullptr));
    EXPECT_EQ(0, md5.UpdateMD5(nullptr, Bytes("abc"), 3));
    EXPECT_EQ(0, md5.UpdateMD5(&ctx, nullptr, 0));
    EXPECT_EQ(0, md5.FinalMD5(nullptr));
    EXPECT_EQ(0, md5.TransformMD5(nullptr, state));
    EXPECT_EQ(0, md5.TransformMD5(words, nullptr));
    EXPECT_FALSE(GetMD5(nullptr, digest));
    EXPECT_FALSE(GetMD5("/", nullptr));
}

TEST(Md5Validate, match_flag_follows_the_comparison)
{
    ScratchDir dir;
    CMd5 md5;
    std::string path = dir.File("abc");
    WriteWholeFile(path, "abc");
    unsigned char expected[16];
    ASSERT_EQ(1, md5.CalculateMD5(Bytes("abc"), 3, expected));
    int match = -1;
    EXPECT_EQ(1, md5.ValidateMD5(Bytes("abc"), 3, expected, &match));
    EXPECT_EQ(1, match);
    match = -1;
    EXPECT_EQ(1, md5.ValidateMD5(path.c_str(), expected, &match));
    EXPECT_EQ(1, match);
    expected[15] ^= 1;
    EXPECT_EQ(1, md5.ValidateMD5(Bytes("abc"), 3, expected, &match));
    EXPECT_EQ(0, match);
    match = -1;
    EXPECT_EQ(1, md5.ValidateMD5(path.c_str(), expected, &match));
    EXPECT_EQ(0, match);

    match = -1;
    EXPECT_EQ(0, md5.ValidateMD5(dir.File("absent").c_str(), expected, &match));
    EXPECT_EQ(0, md5.ValidateMD5(Bytes("abc"), 3, expected, nullptr));
    EXPECT_EQ(0, md5.ValidateMD5(Bytes("abc"), 3, nullptr, &match));
    EXPECT_EQ(-1, match) << "the flag is untouched when nothing was computed";
}

// A derived class that replaces one slot sees every block and the final block through it.
class CountingMd5 : public CMd5 {
public:
    int TransformMD5(unsigned long* pulWords, unsigned long* pulState) override
    {
        ++m_nTransforms;
        return m_bFail ? 0 : CMd5::TransformMD5(pulWords, pulState);
    }
    int m_nTransforms = 0;  // blocks transformed so far
    bool m_bFail = false;   // make every transform fail
};

TEST(Md5Slots, steps_reach_each_other_through_the_interface)
{
    CountingMd5 md5;
    unsigned char digest[16];
    std::string data = PatternBytes(130);
    ASSERT_EQ(1, md5.CalculateMD5(Bytes(data), data.size(), digest));
    EXPECT_EQ(3, md5.m_nTransforms) << "two full blocks and the final one";
    md5.m_bFail = true;
    EXPECT_EQ(0, md5.CalculateMD5(Bytes(data), data.size(), digest));
}

TEST(Md5Text, upper_case_digits_and_refused_small_buffers)
{
    CMd5 md5;
    unsigned char digest[16];
    ASSERT_EQ(1, md5.CalculateMD5(Bytes("abc"), 3, digest));
    char text[40];
    memset(text, '#', sizeof(text));
    EXPECT_EQ(1, StringifyMD5(digest, text, 33));
    EXPECT_STREQ("7999DC75E8DA648C6727E137C5B77803", text);
    EXPECT_EQ('#', text[33]) << "nothing written past the terminator";

    memset(text, '#', sizeof(text));
    EXPECT_EQ(0, StringifyMD5(digest, text, 32));
    EXPECT_EQ(0, StringifyMD5(digest, text, 0));
    EXPECT_EQ('#', text[0]);
    EXPECT_EQ(0, StringifyMD5(nullptr, text, 33));
    EXPECT_EQ(0, StringifyMD5(digest, nullptr, 33));
}

TEST(Md5Padding, padding_block_is_one_bit_then_zeros)
{
    EXPECT_EQ(0x80, g_uchPadding[0]);
    for (int i = 1; i < 64; ++i)
        EXPECT_EQ(0, g_uchPadding[i]) << i;
}

} // namespace
