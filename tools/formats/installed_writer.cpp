// stub
#include "installed_writer.h"
