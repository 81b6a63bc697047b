// The program's entry point: the core assembled by start-up, shown by the window host.
#include "app/app_core.h"
#include "host/gtk/program.h"
#include "lib/dispatcher.h"
#include "platform/memory.h"

int main(int argc, char** argv) {
  pel::platform::configure_allocator();
#ifdef NDEBUG
  // A command body that reads an argument it does not declare fails its call, not the program.
  pel::set_strict_arguments(false);
#endif
  return pel::run(argc, argv, pel::app_assembly());
}
