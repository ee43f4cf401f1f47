#include <cstdio>

int main() {
  std::fputs("varnolo: the main window is not part of this build yet; run the tests instead.\n", stderr);
  return 1;
}
