// stub
#include "index_writer.h"
