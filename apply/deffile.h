// Definition files: the downloaded units of new scanner definitions (a 56-byte header and an ARJ
// payload whose first 90 bytes are scrambled) and the outbreak index "latest.inx", read and unpacked.
#ifndef DEFFILE_H
#define DEFFILE_H

#include "vtupdate_api.h"

// Declared in vtupdate_api.h, where the host sees them too: the header record, the two classes, their
// result constants and buffer sizes, the signatures and the outbreak index's name. The constants
// below are the reader's own.

// Leading payload bytes that are stored XORed with the payload key.
constexpr int DEF_SCRAMBLED_SIZE = 90;
// Bytes read and checksummed per block.
constexpr int DEF_BLOCK_SIZE = 1024;
// The four leading bytes of "latest.inx".
constexpr char DEF_INX_MAGIC[] = "INXF";
// Name of the plain archive written into the extraction folder while unpacking.
constexpr char DEF_ARCHIVE_NAME[] = "files.arj";

#endif
