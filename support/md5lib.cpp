// The product's file digest: the MD5 steps over 64-bit words that are never reduced to 32 bits.
// The stored digests of every backup and copy depend on this exact arithmetic.
#include "md5lib.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "fdio.h"

unsigned char g_uchPadding[64] = {0x80};

namespace {

// Size of one read of a file: large enough that the reads cost little beside the digest.
constexpr size_t kPieceSize = 64 * 1024;
// Bytes in one block of the transform.
constexpr size_t kBlockSize = 64;
// Bytes of a digest.
constexpr size_t kDigestSize = 16;

typedef unsigned long Word;  // 64 bits on the target: the width every step runs in

// The round functions, each written so that x (the newest variable) enters as late as possible.
// G's two halves share no bit, so their OR is their sum and can join the additions.
inline Word F(Word x, Word y, Word z) { return z ^ (x & (y ^ z)); }   // (x AND y) OR (NOT x AND z)
inline Word G(Word x, Word y, Word z) { return (y & ~z) + (x & z); }  // (x AND z) OR (y AND NOT z)
inline Word H(Word x, Word y, Word z) { return x ^ (y ^ z); }
inline Word I(Word x, Word y, Word z) { return y ^ (x | ~z); }

// One step: add, rotate left by s as a 32-bit rotation carried out on the whole 64-bit value, add b.
// The word and constant are added first: they do not wait for the previous step.
#define MD5_STEP(f, a, b, c, d, w, s, t)           \
    do {                                            \
        (a) += (w) + (Word)(t);                     \
        (a) += f((b), (c), (d));                    \
        (a) = ((a) << (s)) | ((a) >> (32 - (s)));   \
        (a) += (b);                                 \
    } while (0)

// The 16 message words of a block: 32-bit values read least significant byte first.
void FormWords(const unsigned char* pbyBlock, Word* pulWords, int nWords)
{
    for (int k = 0; k < nWords; ++k) {
        const unsigned char* p = pbyBlock + 4 * k;
        pulWords[k] = static_cast<Word>(p[0]) | (static_cast<Word>(p[1]) << 8) |
                      (static_cast<Word>(p[2]) << 16) | (static_cast<Word>(p[3]) << 24);
    }
}

void Round1(Word& a, Word& b, Word& c, Word& d, const Word* x)
{
    MD5_STEP(F, a, b, c, d, x[0], 7, 0xd76aa478);   MD5_STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756);
    MD5_STEP(F, c, d, a, b, x[2], 17, 0x242070db);  MD5_STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee);
    MD5_STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf);   MD5_STEP(F, d, a, b, c, x[5], 12, 0x4787c62a);
    MD5_STEP(F, c, d, a, b, x[6], 17, 0xa8304613);  MD5_STEP(F, b, c, d, a, x[7], 22, 0xfd469501);
    MD5_STEP(F, a, b, c, d, x[8], 7, 0x698098d8);   MD5_STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af);
    MD5_STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1); MD5_STEP(F, b, c, d, a, x[11], 22, 0x895cd7be);
    MD5_STEP(F, a, b, c, d, x[12], 7, 0x6b901122);  MD5_STEP(F, d, a, b, c, x[13], 12, 0xfd987193);
    MD5_STEP(F, c, d, a, b, x[14], 17, 0xa679438e); MD5_STEP(F, b, c, d, a, x[15], 22, 0x49b40821);
}

void Round2(Word& a, Word& b, Word& c, Word& d, const Word* x)
{
    MD5_STEP(G, a, b, c, d, x[1], 5, 0xf61e2562);   MD5_STEP(G, d, a, b, c, x[6], 9, 0xc040b340);
    MD5_STEP(G, c, d, a, b, x[11], 14, 0x265e5a51); MD5_STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
    MD5_STEP(G, a, b, c, d, x[5], 5, 0xd62f105d);   MD5_STEP(G, d, a, b, c, x[10], 9, 0x02441453);
    MD5_STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681); MD5_STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
    MD5_STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6);   MD5_STEP(G, d, a, b, c, x[14], 9, 0xc33707d6);
    MD5_STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87);  MD5_STEP(G, b, c, d, a, x[8], 20, 0x455a14ed);
    MD5_STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905);  MD5_STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8);
    MD5_STEP(G, c, d, a, b, x[7], 14, 0x676f02d9);  MD5_STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8a);
}

void Round3(Word& a, Word& b, Word& c, Word& d, const Word* x)
{
    MD5_STEP(H, a, b, c, d, x[5], 4, 0xfffa3942);   MD5_STEP(H, d, a, b, c, x[8], 11, 0x8771f681);
    MD5_STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122); MD5_STEP(H, b, c, d, a, x[14], 23, 0xfde5380c);
    MD5_STEP(H, a, b, c, d, x[1], 4, 0xa4beea44);   MD5_STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9);
    MD5_STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60);  MD5_STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70);
    MD5_STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6);  MD5_STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa);
    MD5_STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085);  MD5_STEP(H, b, c, d, a, x[6], 23, 0x04881d05);
    MD5_STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039);   MD5_STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5);
    MD5_STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8); MD5_STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665);
}

void Round4(Word& a, Word& b, Word& c, Word& d, const Word* x)
{
    MD5_STEP(I, a, b, c, d, x[0], 6, 0xf4292244);   MD5_STEP(I, d, a, b, c, x[7], 10, 0x432aff97);
    MD5_STEP(I, c, d, a, b, x[14], 15, 0xab9423a7); MD5_STEP(I, b, c, d, a, x[5], 21, 0xfc93a039);
    MD5_STEP(I, a, b, c, d, x[12], 6, 0x655b59c3);  MD5_STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92);
    MD5_STEP(I, c, d, a, b, x[10], 15, 0xffeff47d); MD5_STEP(I, b, c, d, a, x[1], 21, 0x85845dd1);
    MD5_STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f);   MD5_STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
    MD5_STEP(I, c, d, a, b, x[6], 15, 0xa3014314);  MD5_STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1);
    MD5_STEP(I, a, b, c, d, x[4], 6, 0xf7537e82);   MD5_STEP(I, d, a, b, c, x[11], 10, 0xbd3af235);
    MD5_STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb);  MD5_STEP(I, b, c, d, a, x[9], 21, 0xeb86d391);
}

#undef MD5_STEP

// The 64 steps over one block, added into the state. Kept out of line: inlined into the update
// loop it loses its registers to the loop and runs at less than half the speed.
__attribute__((noinline)) void TransformBlock(const Word* pulWords, Word* pulState)
{
    Word a = pulState[0], b = pulState[1], c = pulState[2], d = pulState[3];
    Round1(a, b, c, d, pulWords);
    Round2(a, b, c, d, pulWords);
    Round3(a, b, c, d, pulWords);
    Round4(a, b, c, d, pulWords);
    pulState[0] += a;
    pulState[1] += b;
    pulState[2] += c;
    pulState[3] += d;
}

// Adds the message bits of a length to the two bit counts.
void CountBits(tagCONTEXT_MD5* pContext, unsigned long ulLength)
{
    unsigned long ulBefore = pContext->ulBitCount[0];
    pContext->ulBitCount[0] += ulLength << 3;
    if (pContext->ulBitCount[0] < ulBefore)
        pContext->ulBitCount[1] += 1;
    pContext->ulBitCount[1] += ulLength >> 29;
}

} // namespace

CMd5::CMd5() = default;

int CMd5::CalculateMD5(const unsigned char* pbyData, unsigned long ulLength, unsigned char* pbyDigest)
{
    if (!pbyData || !pbyDigest)
        return 0;
    tagCONTEXT_MD5 context;
    memset(&context, 0, sizeof(context));
    if (!InitMD5(&context) || !UpdateMD5(&context, pbyData, ulLength) || !FinalMD5(&context))
        return 0;
    memcpy(pbyDigest, context.byDigest, kDigestSize);
    return 1;
}

int CMd5::CalculateMD5(const char* pszPath, unsigned char* pbyDigest)
{
    if (!pszPath || !pbyDigest)
        return 0;
    int nFd = fdio::OpenRegularForRead(pszPath);
    if (nFd < 0)
        return 0;
    bool bOk = DigestOfDescriptor(*this, nFd, pbyDigest);
    close(nFd);
    return bOk ? 1 : 0;
}

int CMd5::ValidateMD5(const unsigned char* pbyData, unsigned long ulLength, const unsigned char* pbyExpected,
                      int* pnMatch)
{
    unsigned char byDigest[kDigestSize];
    if (!pbyData || !pbyExpected || !pnMatch || !CalculateMD5(pbyData, ulLength, byDigest))
        return 0;
    *pnMatch = memcmp(byDigest, pbyExpected, kDigestSize) == 0 ? 1 : 0;
    return 1;
}

int CMd5::ValidateMD5(const char* pszPath, const unsigned char* pbyExpected, int* pnMatch)
{
    unsigned char byDigest[kDigestSize];
    if (!pszPath || !pbyExpected || !pnMatch || !CalculateMD5(pszPath, byDigest))
        return 0;
    *pnMatch = memcmp(byDigest, pbyExpected, kDigestSize) == 0 ? 1 : 0;
    return 1;
}

int CMd5::InitMD5(tagCONTEXT_MD5* pContext)
{
    if (!pContext)
        return 0;
    pContext->ulBitCount[0] = 0;
    pContext->ulBitCount[1] = 0;
    pContext->ulState[0] = 0x67452301ul;
    pContext->ulState[1] = 0xEFCDAB89ul;
    pContext->ulState[2] = 0x98BADCFEul;
    pContext->ulState[3] = 0x10325476ul;
    return 1;
}

int CMd5::UpdateMD5(tagCONTEXT_MD5* pContext, const unsigned char* pbyData, unsigned long ulLength)
{
    if (!pContext || !pbyData)
        return 0;
    size_t nHeld = static_cast<size_t>((pContext->ulBitCount[0] >> 3) & 63);
    CountBits(pContext, ulLength);
    auto transform = [this, pContext](const unsigned char* pbyBlock) {
        Word ulWords[16];
        FormWords(pbyBlock, ulWords, 16);
        return TransformMD5(ulWords, pContext->ulState) != 0;
    };
    // Complete a block already begun, then take whole blocks straight from the input, then keep the rest.
    if (nHeld != 0) {
        size_t nTake = kBlockSize - nHeld < ulLength ? kBlockSize - nHeld : static_cast<size_t>(ulLength);
        memmove(pContext->byBuffer + nHeld, pbyData, nTake);
        pbyData += nTake;
        ulLength -= nTake;
        if (nHeld + nTake < kBlockSize)
            return 1;
        if (!transform(pContext->byBuffer))
            return 0;
    }
    for (; ulLength >= kBlockSize; pbyData += kBlockSize, ulLength -= kBlockSize)
        if (!transform(pbyData))
            return 0;
    memmove(pContext->byBuffer, pbyData, static_cast<size_t>(ulLength));
    return 1;
}

int CMd5::FinalMD5(tagCONTEXT_MD5* pContext)
{
    if (!pContext)
        return 0;
    unsigned long ulBits[2] = {pContext->ulBitCount[0], pContext->ulBitCount[1]};
    size_t nHeld = static_cast<size_t>((ulBits[0] >> 3) & 63);
    size_t nPad = nHeld < 56 ? 56 - nHeld : 120 - nHeld;
    if (!UpdateMD5(pContext, g_uchPadding, nPad))
        return 0;
    Word ulWords[16];
    FormWords(pContext->byBuffer, ulWords, 14);
    ulWords[14] = ulBits[0];
    ulWords[15] = ulBits[1];
    if (!TransformMD5(ulWords, pContext->ulState))
        return 0;
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = 0; j < 4; ++j)
            pContext->byDigest[4 * i + j] = static_cast<unsigned char>(pContext->ulState[i] >> (8 * j));
    return 1;
}

int CMd5::TransformMD5(unsigned long* pulWords, unsigned long* pulState)
{
    if (!pulWords || !pulState)
        return 0;
    TransformBlock(pulWords, pulState);
    return 1;
}

bool DigestOfDescriptor(IMd5& md5, int nFd, unsigned char* pbyDigest)
{
    if (!pbyDigest)
        return false;
    tagCONTEXT_MD5 context;
    memset(&context, 0, sizeof(context));
    unsigned char byPiece[kPieceSize];
    bool bOk = md5.InitMD5(&context) != 0;
    ssize_t n = 0;
    while (bOk && (n = fdio::ReadRetry(nFd, byPiece, kPieceSize)) > 0)
        bOk = md5.UpdateMD5(&context, byPiece, static_cast<unsigned long>(n)) != 0;
    bOk = bOk && n == 0 && md5.FinalMD5(&context);
    if (bOk)
        memcpy(pbyDigest, context.byDigest, kDigestSize);
    return bOk;
}

bool GetMD5(const char* pszPath, unsigned char* pbyDigest)
{
    if (!pszPath || !pbyDigest)
        return false;
    CMd5 md5;
    return md5.CalculateMD5(pszPath, pbyDigest) == 1;
}

int StringifyMD5(const unsigned char* pbyDigest, char* pszText, unsigned int nSize)
{
    static const char kHex[] = "0123456789ABCDEF";
    if (!pbyDigest || !pszText || nSize < 2 * kDigestSize + 1)
        return 0;
    for (size_t i = 0; i < kDigestSize; ++i) {
        pszText[2 * i] = kHex[pbyDigest[i] >> 4];
        pszText[2 * i + 1] = kHex[pbyDigest[i] & 0x0F];
    }
    pszText[2 * kDigestSize] = '\0';
    return 1;
}
