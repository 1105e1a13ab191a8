// TEMPORARY; the owner replaces this file.
void tools_lib_placeholder() {}
