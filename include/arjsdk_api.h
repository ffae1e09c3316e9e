// The contract between update.so and the archive reader module "arjsdk.so": the reader object's
// virtual interface (slot order is the binary contract) and the two entry points looked up by name.
#ifndef ARJSDK_API_H
#define ARJSDK_API_H

// Archive reader object. No virtual destructor: the four slots below are the whole table.
class IArjSdk {
public:
    // Slot 0: opens the archive; nMode is -1. Non-zero when the archive is open.
    virtual int Open(int nMode, const char* szArchivePath) = 0;
    // Slot 1: writes the next entry to szOutputPath and its stored name (NUL-terminated) into
    // szStoredName (1024 bytes). 0 = nothing extracted, stop; 1 = one entry, more may follow;
    // any other value = one entry, stop after it.
    virtual int ExtractNext(const char* szOutputPath, char* szStoredName) = 0;
    // Slot 2: never called by the library.
    virtual int Reserved() = 0;
    // Slot 3: closes the archive; the result is ignored.
    virtual int Close() = 0;

protected:
    ~IArjSdk() = default;
};

// Size of the stored-name buffer passed to ExtractNext.
enum { ARJSDK_NAME_BUFFER_SIZE = 1024 };
// ExtractNext's result for an entry that could not be extracted as it is (its declared size exceeds
// an output cap or the free space, its output could not be created, written or closed, its CRC-32
// does not match, or the archive file could not be read): no output, no name, and the archive is refused.
enum { ARJSDK_EXTRACT_REFUSED = -1 };

typedef int (*PFN_CREATE_ARJSDK_OBJECT)(IArjSdk** ppObject);
typedef int (*PFN_DELETE_ARJSDK_OBJECT)(IArjSdk* pObject);

extern "C" {
// Stores a new reader object at *ppObject; non-zero on success.
int CreateArjSdkObject(IArjSdk** ppObject);
// Deletes an object made by CreateArjSdkObject; the result is ignored by the library.
int DeleteArjSdkObject(IArjSdk* pObject);
}

#endif
