// TEMPORARY; the owner replaces this file.
int main() { return 1; }
