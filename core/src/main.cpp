// The program's entry point: the core assembled by start-up, shown by the window host.
#include "app/app_core.h"
#include "host/gtk/program.h"
#include "platform/memory.h"

int main(int argc, char** argv) {
  pel::platform::configure_allocator();
  return pel::run(argc, argv, pel::app_assembly());
}
