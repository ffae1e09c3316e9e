// The feature switch of the transactional file update, read from "section.ini", and the error-code helper
// of the exported operations; the install folder and its paths are installfolder.h's.
#ifndef TXUPDATE_H
#define TXUPDATE_H

#include <stddef.h>

#include "installfolder.h"
#include "txupdate_api.h"

// Names of the feature switch.
constexpr const char* TXUPD_SWITCH_FILE = "section.ini";
constexpr const char* TXUPD_SWITCH_SECTION = "UPDATE";
constexpr const char* TXUPD_SWITCH_KEY = "TXUPD";

// True when key "TXUPD" of section "UPDATE" in the install folder's "section.ini" is the number 0.
bool IsFeatureOFF();

// Stores dwCode through pdwError when pdwError is not null; the operations call it only on failure.
inline void SetTxUpdError(unsigned int* pdwError, unsigned int dwCode)
{
    if (pdwError != nullptr)
        *pdwError = dwCode;
}

#endif
