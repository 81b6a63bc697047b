// The program's entry point.
#include "app/program.h"

int main(int argc, char** argv) { return pel::run(argc, argv); }
