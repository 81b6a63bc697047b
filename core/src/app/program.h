// run: assembles the application and hands control to the event loop for the rest of the
// process.
#pragma once

namespace pel {

int run(int argc, char** argv);

}  // namespace pel
