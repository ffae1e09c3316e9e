// stub
#include "updtconf_writer.h"
