// TEMPORARY stubs; the module's owner replaces this file.
#include "main/run.h"
int update_main(int, char**) { return 0; }
