// Only the process entry point, so the tests can link everything else.
#include "main.h"

int main() { return launcherMain(); }
