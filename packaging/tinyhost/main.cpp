// A tiny host of update.so: creates an updater object on the install folder it is given, and
// releases it. Prints "created" or "refused" and exits 0 when the library answered as expected.
#include <stdio.h>
#include <string.h>

#include "txupdate_api.h"
#include "vtupdate_api.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: tinyhost <install> <download> created|refused\n");
        return 2;
    }
    IVTUpdate* pUpdate = nullptr;
    int nCreated = CreateVTUpdateObject(argv[1], argv[2], 0, 0, 0, 0, 0, 0u, &pUpdate);
    DeleteVTUpdateObject(pUpdate);
    printf("%s\n", nCreated == 1 ? "created" : "refused");
    return strcmp(argv[3], nCreated == 1 ? "created" : "refused") == 0 ? 0 : 1;
}
