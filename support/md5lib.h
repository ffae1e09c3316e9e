// The product's 128-bit file digest: the MD5 procedure carried out with 64-bit state and message
// words that are never reduced to 32 bits, so its values differ from RFC 1321 MD5. Stored digests
// depend on this exact arithmetic.
#ifndef MD5LIB_H
#define MD5LIB_H

#include <cstdint>

// Running state of one digest.
struct tagCONTEXT_MD5 {
    unsigned long ulBitCount[2];   // message bits processed: low, high
    unsigned char byDigest[16];    // the finished digest, written by FinalMD5
    unsigned char byBuffer[64];    // input bytes not yet transformed
    unsigned long ulState[4];      // chaining values A, B, C, D
};

// 0x80 followed by 63 zero bytes: the padding FinalMD5 appends.
extern unsigned char g_uchPadding[64];

// Digest operations in their fixed slot order; every operation returns 1, or 0 on failure.
class IMd5 {
public:
    virtual int CalculateMD5(const unsigned char* pbyData, unsigned long ulLength, unsigned char* pbyDigest) = 0;
    virtual int CalculateMD5(const char* pszPath, unsigned char* pbyDigest) = 0;
    virtual int ValidateMD5(const unsigned char* pbyData, unsigned long ulLength, const unsigned char* pbyExpected,
                            int* pnMatch) = 0;
    virtual int ValidateMD5(const char* pszPath, const unsigned char* pbyExpected, int* pnMatch) = 0;
    virtual int InitMD5(tagCONTEXT_MD5* pContext) = 0;
    virtual int UpdateMD5(tagCONTEXT_MD5* pContext, const unsigned char* pbyData, unsigned long ulLength) = 0;
    virtual int FinalMD5(tagCONTEXT_MD5* pContext) = 0;
    virtual int TransformMD5(unsigned long* pulWords, unsigned long* pulState) = 0;
};

// The implementation; every step reaches the others through the slots, so a derived class can
// replace any of them.
class CMd5 : public IMd5 {
public:
    CMd5();
    int CalculateMD5(const unsigned char* pbyData, unsigned long ulLength, unsigned char* pbyDigest) override;
    int CalculateMD5(const char* pszPath, unsigned char* pbyDigest) override;
    int ValidateMD5(const unsigned char* pbyData, unsigned long ulLength, const unsigned char* pbyExpected,
                    int* pnMatch) override;
    int ValidateMD5(const char* pszPath, const unsigned char* pbyExpected, int* pnMatch) override;
    int InitMD5(tagCONTEXT_MD5* pContext) override;
    int UpdateMD5(tagCONTEXT_MD5* pContext, const unsigned char* pbyData, unsigned long ulLength) override;
    int FinalMD5(tagCONTEXT_MD5* pContext) override;
    int TransformMD5(unsigned long* pulWords, unsigned long* pulState) override;
};

// Digest of the whole file into 16 bytes. False on a null pointer or when it cannot be computed.
bool GetMD5(const char* pszPath, unsigned char* pbyDigest);
// Digest of the rest of the file open on nFd into 16 bytes, read through md5's slots from the
// descriptor's position to its end. False on a null pointer or a read error (never the end of the file).
bool DigestOfDescriptor(IMd5& md5, int nFd, unsigned char* pbyDigest);
// 32 upper-case hex digits and a terminator. 0 on a null pointer or a size below 33 (nothing written).
int StringifyMD5(const unsigned char* pbyDigest, char* pszText, unsigned int nSize);

#endif
