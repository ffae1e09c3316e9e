// CRC-32: the stored (uncomplemented) and standard forms, the continued register, the two file
// readers, the offset checksum of an open descriptor, and read errors that must fail the call.
#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "crc32.h"
#include "fail_read.h"
#include "scratch_dir.h"

namespace {

const std::string kDigits = "123456789";
const unsigned int kDigitsStandard = 0xCBF43926u;  // published check value
const unsigned int kDigitsStored = 0x340BC6D9u;    // its complement, the stored form

const unsigned char* Bytes(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Bytes 0..255 repeated with a drift, so that no piece of a file repeats another.
std::string PatternBytes(size_t nLen)
{
    std::string s(nLen, '\0');
    for (size_t i = 0; i < nLen; ++i)
        s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return s;
}

unsigned int StandardCrcOf(const std::string& s)
{
    CVTCrc32 crc;
    unsigned int reg = 0;
    EXPECT_EQ(1, crc.GetBuffCrc32(Bytes(s), static_cast<int>(s.size()), &reg));
    return reg ^ 0xFFFFFFFFu;
}

TEST(Crc32, table_matches_the_reflected_polynomial)
{
    CVTCrc32 crc;
    EXPECT_EQ(0u, crc.m_dwCrc32Table[0]);
    EXPECT_EQ(0x77073096u, crc.m_dwCrc32Table[1]);
    EXPECT_EQ(0xEDB88320u, crc.m_dwCrc32Table[128]);
    EXPECT_EQ(0x2D02EF8Du, crc.m_dwCrc32Table[255]);
}

TEST(Crc32, buffer_and_string_forms_give_the_stored_and_standard_values)
{
    CVTCrc32 crc;
    unsigned int reg = 0;
    EXPECT_EQ(1, crc.GetBuffCrc32(Bytes(kDigits), 9, &reg));
    EXPECT_EQ(kDigitsStored, reg);
    EXPECT_EQ(1, crc.GetStringCrc32(kDigits.c_str(), &reg));
    EXPECT_EQ(kDigitsStandard, reg);

    EXPECT_EQ(1, crc.GetBuffCrc32(Bytes(kDigits), 0, &reg));
    EXPECT_EQ(0xFFFFFFFFu, reg) << "empty buffer keeps the start value";
    EXPECT_EQ(1, crc.GetBuffCrc32(Bytes(kDigits), -5, &reg));
    EXPECT_EQ(0xFFFFFFFFu, reg) << "negative length takes no bytes";
    EXPECT_EQ(1, crc.GetStringCrc32("", &reg));
    EXPECT_EQ(0u, reg);
}

// The reference: the byte-wise loop, one lookup per byte in the class's table (itself checked
// against the polynomial above).
unsigned int ReferenceRegister(unsigned int reg, const unsigned char* pby, size_t nLen)
{
    static const CVTCrc32 s_crc;
    for (size_t i = 0; i < nLen; ++i)
        reg = (reg >> 8) ^ s_crc.m_dwCrc32Table[(reg ^ pby[i]) & 0xFFu];
    return reg;
}

struct KnownCrc {
    std::string text;        // bytes checksummed
    unsigned int standard;   // standard CRC-32 (GetStringCrc32)
};

// Published CRC-32 values: the check value, a pangram, and 32 zero bytes and 32 0xFF bytes (long
// enough for the folding loop).
const KnownCrc kKnownCrcs[] = {
    {"", 0x00000000u},
    {"a", 0xE8B7BE43u},
    {"123456789", 0xCBF43926u},
    {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    {std::string(32, '\0'), 0x190A55ADu},
    {std::string(32, '\xFF'), 0xFF6CAB0Bu},
};

TEST(Crc32, known_values_in_every_form)
{
    CVTCrc32 crc;
    for (const KnownCrc& k : kKnownCrcs) {
        unsigned int reg = 0;
        EXPECT_EQ(1, crc.GetBuffCrc32(Bytes(k.text), static_cast<int>(k.text.size()), &reg));
        EXPECT_EQ(k.standard ^ 0xFFFFFFFFu, reg) << k.text.size();
        if (k.text.find('\0') == std::string::npos) {
            EXPECT_EQ(1, crc.GetStringCrc32(k.text.c_str(), &reg));
            EXPECT_EQ(k.standard, reg);
        }
        EXPECT_EQ(k.standard, ExtendCrc32(0, Bytes(k.text), k.text.size()));
    }
}

// Every length from 0 to 300 and longer random buffers, at every start alignment and from random
// registers: the table loop, the folding loop and the public forms all equal the byte-wise reference.
TEST(Crc32, fast_loops_equal_the_byte_wise_reference)
{
    std::mt19937 rng(12345);
    std::vector<unsigned char> data(70000 + 16);
    for (unsigned char& b : data)
        b = static_cast<unsigned char>(rng());
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n)
        lengths.push_back(n);
    for (int i = 0; i < 40; ++i)
        lengths.push_back(rng() % 70000);
    CVTCrc32 crc;
    for (size_t n : lengths)
        for (size_t align : {size_t(0), size_t(1), size_t(7), size_t(13)}) {
            const unsigned char* p = data.data() + align;
            unsigned int start = static_cast<unsigned int>(rng());
            unsigned int expected = ReferenceRegister(start, p, n);
            ASSERT_EQ(expected, crc32path::RunTable(start, p, n)) << n << "+" << align;
            ASSERT_EQ(expected, crc32path::RunCarryless(start, p, n)) << n << "+" << align;
            unsigned int reg = start;
            ASSERT_EQ(1, crc.GetBuffCrc32Ex(p, static_cast<int>(n), &reg));
            ASSERT_EQ(expected, reg) << n << "+" << align;
        }
}

TEST(Crc32, extending_a_checksum_equals_checksumming_both_parts)
{
    std::string data = PatternBytes(5000);
    for (size_t cut : {size_t(0), size_t(1), size_t(133), size_t(4999), size_t(5000)}) {
        unsigned int head = ExtendCrc32(0, Bytes(data), cut);
        EXPECT_EQ(StandardCrcOf(data), ExtendCrc32(head, Bytes(data) + cut, data.size() - cut)) << cut;
    }
    EXPECT_EQ(0x1234u, ExtendCrc32(0x1234u, nullptr, 5));
}

TEST(Crc32, continued_register_over_pieces_equals_one_pass)
{
    CVTCrc32 crc;
    std::string data = PatternBytes(5000);
    for (size_t cut : {size_t(0), size_t(1), size_t(1024), size_t(4999)}) {
        unsigned int reg = 0xFFFFFFFFu;
        EXPECT_EQ(1, crc.GetBuffCrc32Ex(Bytes(data), static_cast<int>(cut), &reg));
        EXPECT_EQ(1, crc.GetBuffCrc32Ex(Bytes(data) + cut, static_cast<int>(data.size() - cut), &reg));
        EXPECT_EQ(StandardCrcOf(data), reg ^ 0xFFFFFFFFu) << "cut at " << cut;
    }
}

TEST(Crc32, null_pointers_are_refused_with_the_output_untouched)
{
    CVTCrc32 crc;
    unsigned int reg = 0x12345678u;
    EXPECT_EQ(0, crc.GetBuffCrc32(nullptr, 3, &reg));
    EXPECT_EQ(0, crc.GetBuffCrc32Ex(nullptr, 3, &reg));
    EXPECT_EQ(0, crc.GetStringCrc32(nullptr, &reg));
    EXPECT_EQ(0, crc.GetFileCrc32fopen(nullptr, &reg));
    EXPECT_EQ(0, crc.GetFileCrc32open(nullptr, &reg));
    EXPECT_EQ(0x12345678u, reg);
    EXPECT_EQ(0, crc.GetBuffCrc32(Bytes(kDigits), 9, nullptr));
    EXPECT_EQ(0, crc.GetBuffCrc32Ex(Bytes(kDigits), 9, nullptr));
    EXPECT_EQ(0, crc.GetStringCrc32("x", nullptr));
    EXPECT_EQ(0, crc.GetFileCrc32fopen("/", nullptr));
    EXPECT_EQ(0, crc.GetFileCrc32open("/", nullptr));
}

// Both file readers against the buffer value, for sizes around the 64 KiB piece.
TEST(Crc32File, both_readers_give_the_standard_value_of_the_whole_file)
{
    ScratchDir dir;
    CVTCrc32 crc;
    for (size_t n : {size_t(0), size_t(9), size_t(1023), size_t(1024), size_t(1025), size_t(65535), size_t(65536),
                     size_t(65537), size_t(131073)}) {
        std::string content = n == 9 ? kDigits : PatternBytes(n);
        std::string path = dir.File("f" + std::to_string(n));
        WriteWholeFile(path, content);
        unsigned int viaStream = 1, viaFd = 2;
        EXPECT_EQ(1, crc.GetFileCrc32fopen(path.c_str(), &viaStream));
        EXPECT_EQ(1, crc.GetFileCrc32open(path.c_str(), &viaFd));
        EXPECT_EQ(StandardCrcOf(content), viaStream) << n;
        EXPECT_EQ(StandardCrcOf(content), viaFd) << n;
    }
    unsigned int reg = 0;
    EXPECT_EQ(1, crc.GetFileCrc32open(dir.File("f9").c_str(), &reg));
    EXPECT_EQ(kDigitsStandard, reg);
}

TEST(Crc32File, missing_file_is_refused)
{
    ScratchDir dir;
    CVTCrc32 crc;
    unsigned int reg = 7;
    EXPECT_EQ(0, crc.GetFileCrc32fopen(dir.File("absent").c_str(), &reg));
    EXPECT_EQ(0, crc.GetFileCrc32open(dir.File("absent").c_str(), &reg));
    EXPECT_EQ(7u, reg);
}

// A directory opens for reading but every read fails (EISDIR): that is an error, not an empty file.
TEST(Crc32File, read_error_fails_instead_of_ending_the_pass)
{
    ScratchDir dir;
    CVTCrc32 crc;
    unsigned int reg = 7;
    EXPECT_EQ(0, crc.GetFileCrc32fopen(dir.Path().c_str(), &reg));
    EXPECT_EQ(0, crc.GetFileCrc32open(dir.Path().c_str(), &reg));
    EXPECT_EQ(7u, reg);

    int fd = open(dir.Path().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(CalculateCheckSumOfFile(fd, 0, &reg));
    close(fd);
    EXPECT_EQ(7u, reg);
}

// A read that fails after the first piece was read: the call fails, the output stays untouched.
TEST(Crc32File, read_error_after_some_pieces_fails_too)
{
    ScratchDir dir;
    std::string path = dir.File("data");
    WriteWholeFile(path, PatternBytes(200000)); // more than two pieces
    CVTCrc32 crc;
    unsigned int reg = 7;
    {
        FailReadScope failSecond(2);
        EXPECT_EQ(0, crc.GetFileCrc32open(path.c_str(), &reg));
    }
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    {
        FailReadScope failSecond(2);
        EXPECT_FALSE(CalculateCheckSumOfFile(fd, 0, &reg));
    }
    close(fd);
    EXPECT_EQ(7u, reg);
    EXPECT_EQ(1, crc.GetFileCrc32open(path.c_str(), &reg)) << "disarmed again";
}

struct OffsetCase {
    long lOffset;        // where the checksum starts
    size_t nFirstByte;   // first byte of the content it must cover (the file's size when none)
};

class CheckSumOfFile : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(CheckSumOfFile, covers_the_bytes_from_the_offset_and_leaves_the_descriptor_at_the_end)
{
    ScratchDir dir;
    std::string content = PatternBytes(3000);
    std::string path = dir.File("data");
    WriteWholeFile(path, content);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    unsigned int reg = 1;
    const OffsetCase& c = GetParam();
    EXPECT_TRUE(CalculateCheckSumOfFile(fd, c.lOffset, &reg));
    std::string tail = c.nFirstByte < content.size() ? content.substr(c.nFirstByte) : "";
    EXPECT_EQ(StandardCrcOf(tail), reg);
    off_t end = lseek(fd, 0, SEEK_CUR);
    EXPECT_EQ(c.lOffset > 3000 ? c.lOffset : 3000, end);
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Offsets, CheckSumOfFile,
                         ::testing::Values(OffsetCase{0, 0}, OffsetCase{1, 1}, OffsetCase{1024, 1024},
                                           OffsetCase{2999, 2999}, OffsetCase{3000, 3000},
                                           OffsetCase{5000, 3000}));

TEST(CheckSumOfFileArgs, bad_descriptor_null_output_and_unreachable_offset_are_refused)
{
    ScratchDir dir;
    std::string path = dir.File("data");
    WriteWholeFile(path, "abc");
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    unsigned int reg = 9;
    EXPECT_FALSE(CalculateCheckSumOfFile(-1, 0, &reg));
    EXPECT_FALSE(CalculateCheckSumOfFile(fd, 0, nullptr));
    EXPECT_FALSE(CalculateCheckSumOfFile(fd, -1, &reg)) << "position cannot be reached";
    close(fd);
    EXPECT_FALSE(CalculateCheckSumOfFile(fd, 0, &reg)) << "closed descriptor";
    EXPECT_EQ(9u, reg);

    int pipefd[2];
    ASSERT_EQ(0, pipe(pipefd));
    EXPECT_FALSE(CalculateCheckSumOfFile(pipefd[0], 0, &reg)) << "a pipe cannot be positioned";
    close(pipefd[0]);
    close(pipefd[1]);
}

} // namespace
