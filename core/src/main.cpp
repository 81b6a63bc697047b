// The program's entry point.
#include "host/gtk/program.h"

int main(int argc, char** argv) {
  return pel::run(argc, argv);
}
