// The apply side of the updater object: the apply pipeline and the update backup.
#include "vtupdate.h"

int CVTUpdate::VTUpdateApplyUpdates(unsigned short* /*pwStatus*/)
{
    return 0;
}

int CVTUpdate::VTUpdateBackupUpdate(const char* /*pszFolder*/, unsigned short* /*pwStatus*/)
{
    return 0;
}

int CVTUpdate::ProcessDefFilesEx()
{
    return 0;
}

int CVTUpdate::CreateIndexFilesList()
{
    return 0;
}

int CVTUpdate::CreateDefFilesList(const char* /*pszExtractFolder*/)
{
    return 0;
}

int CVTUpdate::AddToFileList(std::vector<tagTXUPD_FILE_COPY_DATA>& /*vecList*/, const char* /*pszSource*/,
                             const char* /*pszDestination*/)
{
    return 0;
}

void CVTUpdate::CopyIndexFilesToEngine()
{
}
