// The program's entry point: the core assembled by start-up, shown by the window host.
#include "app/app_core.h"
#include "host/gtk/program.h"

int main(int argc, char** argv) {
  return pel::run(argc, argv, pel::app_assembly());
}
