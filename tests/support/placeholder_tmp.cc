// TEMPORARY; the owner replaces this file.
void test_support_placeholder() {}
