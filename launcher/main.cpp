// The Game launcher (filled in with the foundation).
int main() { return 1; }
