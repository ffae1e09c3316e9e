// Table-driven CRC-32 over buffers, texts and files. Buffers run 16 bytes per step through 16
// tables derived from the one table (slicing by 16), or, where the processor has a carry-less multiply,
// are folded 64 bytes per step; both give the values of the byte-wise loop. Files are read in 64 KiB
// pieces; a read error fails the call, so a checksum always covers the whole file or is not reported.
#include "crc32.h"

#include <cpuid.h>
#include <fcntl.h>
#include <immintrin.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "fdio.h"

namespace {

// Size of one read of a file.
constexpr size_t kPieceSize = 64 * 1024;
// Start value of the register and mask of the final complement.
constexpr unsigned int kCrcInit = 0xFFFFFFFFu;
// Reflected form of the polynomial 0x04C11DB7.
constexpr unsigned int kPolynomial = 0xEDB88320u;
// Shortest buffer worth folding: four 16-byte lanes.
constexpr size_t kFoldMinimum = 64;

// Entry n of the byte-wise table: the register step for the byte value n.
constexpr unsigned int TableEntry(unsigned int n)
{
    unsigned int c = n;
    for (int k = 0; k < 8; ++k)
        c = (c & 1u) ? (c >> 1) ^ kPolynomial : c >> 1;
    return c;
}

// Number of slice tables: bytes taken per step of the table loop.
constexpr int kSlices16 = 16;

// Table s, entry n: the register step for byte n followed by s zero bytes; table 0 is the byte-wise table.
struct SliceTables {
    unsigned int t[kSlices16][256]; // sixteen tables of 256 entries
};

constexpr SliceTables BuildSliceTables()
{
    SliceTables tables{};
    for (unsigned int n = 0; n < 256; ++n)
        tables.t[0][n] = TableEntry(n);
    for (int s = 1; s < kSlices16; ++s)
        for (unsigned int n = 0; n < 256; ++n) {
            unsigned int prev = tables.t[s - 1][n];
            tables.t[s][n] = (prev >> 8) ^ tables.t[0][prev & 0xFFu];
        }
    return tables;
}

constexpr SliceTables kSlices = BuildSliceTables();
static_assert(kSlices.t[0][1] == 0x77073096u && kSlices.t[0][255] == 0x2D02EF8Du, "byte-wise table values");

// Continues the register over the bytes one at a time.
inline unsigned int RunBytes(unsigned int dwReg, const unsigned char* pby, size_t nLen)
{
    for (size_t i = 0; i < nLen; ++i)
        dwReg = (dwReg >> 8) ^ kSlices.t[0][(dwReg ^ pby[i]) & 0xFFu];
    return dwReg;
}

// Little-endian 32-bit value at pby, any alignment.
inline uint32_t Load32(const unsigned char* pby)
{
    uint32_t v;
    memcpy(&v, pby, sizeof(v));
    return v;
}

// The four bytes of w looked up in tables s+3 (lowest byte) down to s (highest byte).
inline uint32_t Lookup4(uint32_t w, int s)
{
    const auto& t = kSlices.t;
    return t[s + 3][w & 0xFF] ^ t[s + 2][(w >> 8) & 0xFF] ^ t[s + 1][(w >> 16) & 0xFF] ^ t[s][w >> 24];
}

// Sixteen bytes per step: the first four, combined with the register, and the next twelve each
// byte take their own table.
unsigned int RunSliced(unsigned int dwReg, const unsigned char* pby, size_t nLen)
{
    for (; nLen >= 16; pby += 16, nLen -= 16)
        dwReg = Lookup4(Load32(pby) ^ dwReg, 12) ^ Lookup4(Load32(pby + 4), 8) ^ Lookup4(Load32(pby + 8), 4) ^
                Lookup4(Load32(pby + 12), 0);
    return RunBytes(dwReg, pby, nLen);
}

// Folding constants of the reflected polynomial: x^(512+32), x^(512-32) (four lanes), x^(128+32),
// x^(128-32) (one lane), x^64 mod P, and the Barrett pair P and floor(x^64 / P).
alignas(16) const uint64_t kFold4[2] = {0x154442bd4ull, 0x1c6e41596ull};
alignas(16) const uint64_t kFold1[2] = {0x1751997d0ull, 0x0ccaa009eull};
alignas(16) const uint64_t kFold64[2] = {0x163cd6124ull, 0};
alignas(16) const uint64_t kBarrett[2] = {0x1db710641ull, 0x1f7011641ull};

#define CRC_TARGET __attribute__((target("pclmul,sse4.1")))

// One lane folded forward over 128 bits by the constant pair and added to the next 16 bytes.
CRC_TARGET inline __m128i FoldLane(__m128i lane, __m128i constants, __m128i next)
{
    __m128i lo = _mm_clmulepi64_si128(lane, constants, 0x00);
    __m128i hi = _mm_clmulepi64_si128(lane, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// 16-byte load, any alignment.
CRC_TARGET inline __m128i Load128(const unsigned char* pby)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pby));
}

// The 128-bit remainder reduced to the 32-bit register (fold to 64 bits, then Barrett reduction).
CRC_TARGET unsigned int ReduceLane(__m128i x1)
{
    const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold1));
    __m128i x2 = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x00), x2);
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x10);
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, mask32), k, 0x00);
    return static_cast<unsigned int>(_mm_extract_epi32(_mm_xor_si128(x1, x2), 1));
}

// Folds nLen bytes (at least 64, a multiple of 16) into the register with carry-less multiplies:
// four lanes 64 bytes at a time, then the lanes into one, then one lane 16 bytes at a time.
CRC_TARGET unsigned int RunFolded(unsigned int dwReg, const unsigned char* pby, size_t nLen)
{
    __m128i x1 = _mm_xor_si128(Load128(pby), _mm_cvtsi32_si128(static_cast<int>(dwReg)));
    __m128i x2 = Load128(pby + 16), x3 = Load128(pby + 32), x4 = Load128(pby + 48);
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold4));
    for (pby += 64, nLen -= 64; nLen >= 64; pby += 64, nLen -= 64) {
        x1 = FoldLane(x1, k, Load128(pby));
        x2 = FoldLane(x2, k, Load128(pby + 16));
        x3 = FoldLane(x3, k, Load128(pby + 32));
        x4 = FoldLane(x4, k, Load128(pby + 48));
    }
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold1));
    x1 = FoldLane(FoldLane(FoldLane(x1, k, x2), k, x3), k, x4);
    for (; nLen >= 16; pby += 16, nLen -= 16)
        x1 = FoldLane(x1, k, Load128(pby));
    return ReduceLane(x1);
}

#undef CRC_TARGET

// True when the processor has the carry-less multiply and SSE4.1 (asked once, through cpuid).
bool DetectCarrylessMultiply()
{
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    return (ecx & bit_PCLMUL) != 0 && (ecx & bit_SSE4_1) != 0;
}

// Continues the register over the bytes on the fastest path the processor offers.
unsigned int RunRegister(unsigned int dwReg, const unsigned char* pby, size_t nLen)
{
    if (nLen >= kFoldMinimum && crc32path::HasCarrylessMultiply()) {
        size_t nFolded = nLen & ~static_cast<size_t>(15);
        dwReg = RunFolded(dwReg, pby, nFolded);
        pby += nFolded;
        nLen -= nFolded;
    }
    return RunSliced(dwReg, pby, nLen);
}

// Runs the register over the rest of the descriptor; false on a read error.
bool RunRegisterOverFd(int nFd, unsigned int* pdwReg)
{
    unsigned char byBuffer[kPieceSize];
    for (;;) {
        ssize_t n = fdio::ReadRetry(nFd, byBuffer, kPieceSize);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        *pdwReg = RunRegister(*pdwReg, byBuffer, static_cast<size_t>(n));
    }
}

// Runs the register over the rest of the stream; false on a read error.
bool RunRegisterOverStream(FILE* fp, unsigned int* pdwReg)
{
    unsigned char byBuffer[kPieceSize];
    for (;;) {
        size_t n = fread(byBuffer, 1, kPieceSize, fp);
        *pdwReg = RunRegister(*pdwReg, byBuffer, n);
        if (n < kPieceSize)
            return ferror(fp) == 0;
    }
}

} // namespace

namespace crc32path {

bool HasCarrylessMultiply()
{
    static const bool s_bHas = DetectCarrylessMultiply();
    return s_bHas;
}

unsigned int RunTable(unsigned int dwReg, const unsigned char* pby, size_t nLen)
{
    return RunSliced(dwReg, pby, nLen);
}

unsigned int RunCarryless(unsigned int dwReg, const unsigned char* pby, size_t nLen)
{
    if (!HasCarrylessMultiply() || nLen < kFoldMinimum)
        return RunSliced(dwReg, pby, nLen);
    size_t nFolded = nLen & ~static_cast<size_t>(15);
    return RunSliced(RunFolded(dwReg, pby, nFolded), pby + nFolded, nLen - nFolded);
}

} // namespace crc32path

CVTCrc32::CVTCrc32()
{
    GenerateCrc32Table();
}

CVTCrc32::~CVTCrc32() = default;

void CVTCrc32::GenerateCrc32Table()
{
    for (unsigned int n = 0; n < 256; ++n)
        m_dwCrc32Table[n] = TableEntry(n);
}

int CVTCrc32::GetBuffCrc32(const unsigned char* pbyBuffer, int nLength, unsigned int* pdwCrc)
{
    if (!pbyBuffer || !pdwCrc)
        return 0;
    *pdwCrc = kCrcInit;
    return GetBuffCrc32Ex(pbyBuffer, nLength, pdwCrc);
}

int CVTCrc32::GetBuffCrc32Ex(const unsigned char* pbyBuffer, int nLength, unsigned int* pdwCrc)
{
    if (!pbyBuffer || !pdwCrc)
        return 0;
    if (nLength > 0)
        *pdwCrc = RunRegister(*pdwCrc, pbyBuffer, static_cast<size_t>(nLength));
    return 1;
}

int CVTCrc32::GetStringCrc32(const char* pszText, unsigned int* pdwCrc)
{
    if (!pszText || !pdwCrc)
        return 0;
    const unsigned char* pby = reinterpret_cast<const unsigned char*>(pszText);
    *pdwCrc = RunRegister(kCrcInit, pby, strlen(pszText)) ^ kCrcInit;
    return 1;
}

int CVTCrc32::GetFileCrc32fopen(const char* pszPath, unsigned int* pdwCrc)
{
    if (!pszPath || !pdwCrc)
        return 0;
    FILE* fp = fdio::OpenRegularStream(pszPath);
    if (!fp)
        return 0;
    unsigned int dwReg = kCrcInit;
    bool bOk = RunRegisterOverStream(fp, &dwReg);
    fclose(fp);
    if (!bOk)
        return 0;
    *pdwCrc = dwReg ^ kCrcInit;
    return 1;
}

int CVTCrc32::GetFileCrc32open(const char* pszPath, unsigned int* pdwCrc)
{
    if (!pszPath || !pdwCrc)
        return 0;
    int nFd = fdio::OpenRegularForRead(pszPath);
    if (nFd < 0)
        return 0;
    unsigned int dwReg = kCrcInit;
    bool bOk = RunRegisterOverFd(nFd, &dwReg);
    close(nFd);
    if (!bOk)
        return 0;
    *pdwCrc = dwReg ^ kCrcInit;
    return 1;
}

unsigned int ExtendCrc32(unsigned int dwCrc, const unsigned char* pbyData, size_t nLen)
{
    if (pbyData == nullptr)
        return dwCrc;
    return RunRegister(dwCrc ^ kCrcInit, pbyData, nLen) ^ kCrcInit;
}

bool CalculateCheckSumOfFile(int nFd, long lOffset, unsigned int* pdwCrc)
{
    if (nFd == -1 || !pdwCrc)
        return false;
    // lseek gives -1 on failure, which an offset of -1 would otherwise match.
    off_t nReached = lseek(nFd, lOffset, SEEK_SET);
    if (nReached < 0 || nReached != lOffset)
        return false;
    unsigned int dwReg = kCrcInit;
    if (!RunRegisterOverFd(nFd, &dwReg))
        return false;
    *pdwCrc = dwReg ^ kCrcInit;
    return true;
}
